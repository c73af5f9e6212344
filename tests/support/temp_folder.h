// CTempFolder: a private folder of a test's own under the system's temporary
// directory, for the throwaway files a case writes (key files and the like),
// removed with everything in it when the folder object goes. One thread.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace qvtest {

class CTempFolder {
public:
    static constexpr mode_t kPrivate = 0600;

    CTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~CTempFolder() {
        std::error_code ignored;
        if (!m_path.empty()) {
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    // "" when the folder could not be made.
    const std::string& Path() const noexcept { return m_path; }

    // Writes `content` to `name` in the folder with `mode`; its path.
    std::string Write(const std::string& name, const std::string& content, mode_t mode = kPrivate) const {
        const std::string path = m_path + "/" + name;
        {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file << content;
        }
        chmod(path.c_str(), mode);
        return path;
    }

private:
    std::string m_path;
};

}  // namespace qvtest

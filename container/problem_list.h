// CProblemList: gathers "<count> <what>" phrases for the non-zero counts of a
// leak and misuse check, so a failing test prints every problem at once.
#pragma once

#include <cstdint>
#include <string>

namespace container {

class CProblemList {
public:
    void Add(int64_t count, const char* what) {
        if (count != 0) {
            m_text += (m_text.empty() ? "" : ", ") + std::to_string(count) + " " + what;
        }
    }
    // "" when every count was 0.
    const std::string& Text() const noexcept { return m_text; }

private:
    std::string m_text;
};

}  // namespace container

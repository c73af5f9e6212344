/*
 * Reads metrics bodies into series and values, compares them, and hands bodies to promtool for a
 * verdict. ParseExposition supplies what RepeatedSeries and CountersThatWentDown work on, while
 * the promtool functions take the raw body through a temporary file. An exit code of -1 in a
 * verdict means that no normal exit was seen, for instance because the temporary file could not be
 * made.
 */
#include "tests/tools/service/exposition_check.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace qvtest {

namespace {

// Judges by the ending of the name alone, not by the TYPE lines. Without labels, find gives npos
// and substr keeps the whole series as the name.
bool IsCounterSeries(const std::string& series) {
    const std::string name = series.substr(0, series.find('{'));
    for (const char* suffix : {"_total", "_bucket", "_sum", "_count"}) {
        const std::string tail(suffix);
        if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

Exposition ParseExposition(const std::string& body) {
    Exposition exposition;
    std::istringstream lines(body);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("# TYPE ", 0) == 0) {
            std::istringstream words(line.substr(7));
            std::string name;
            std::string type;
            words >> name >> type;
            exposition.types[name] = type;
            continue;
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // No sample of ours has a timestamp: the value is the last word.
        const size_t space = line.rfind(' ');
        // Splitting at the last space keeps spaces inside label values: `a{b="c d"} 3` gives the
        // series `a{b="c d"}` and 3. strtod also reads "+Inf" and "NaN".
        exposition.samples.emplace_back(line.substr(0, space), std::strtod(line.c_str() + space + 1, nullptr));
    }
    return exposition;
}

std::vector<std::string> RepeatedSeries(const Exposition& exposition) {
    std::set<std::string> seen;
    std::vector<std::string> repeated;
    for (const auto& [series, value] : exposition.samples) {
        // The first sighting is not reported, so a series written three times is listed twice.
        if (!seen.insert(series).second) {
            repeated.push_back(series);
        }
    }
    return repeated;
}

std::vector<std::string> CountersThatWentDown(const Exposition& earlier, const Exposition& later) {
    // For a repeated series the map keeps the first value.
    std::map<std::string, double> now(later.samples.begin(), later.samples.end());
    std::vector<std::string> down;
    for (const auto& [series, value] : earlier.samples) {
        if (!IsCounterSeries(series)) {
            continue;
        }
        const auto found = now.find(series);
        if (found == now.end() || found->second < value) {
            down.push_back(series);
        }
    }
    return down;
}

std::optional<std::string> PromtoolMissing() {
    if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
        return "promtool not found: install Debian's package prometheus (tools/setup.sh test)";
    }
    return std::nullopt;
}

namespace {

// Runs `before <file> after` in the shell, the file holding `body`.
PromtoolVerdict RunOnBody(const std::string& body, const std::string& before, const std::string& after) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array.
    char path[] = "/tmp/qv-metrics-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return {-1, "no temporary file"};
    }
    close(fd);
    std::ofstream(path, std::ios::binary) << body;
    const std::string command = before + path + after + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 4096> chunk{};
    size_t got = 0;
    // The output is drained before pclose waits, since a child blocked on a full pipe would never
    // exit.
    while (pipe != nullptr && (got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        output.append(chunk.data(), got);
    }
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    unlink(path);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace

PromtoolVerdict PromtoolCheck(const std::string& body) {
    return RunOnBody(body, "promtool check metrics < ", "");
}

PromtoolVerdict PromtoolParseOpenMetrics(const std::string& body) {
    constexpr const char* kTimestamp = " 1700000000";
    std::istringstream lines(body);
    std::string stamped;
    std::string line;
    while (std::getline(lines, line)) {
        // Only sample lines get the timestamp: `a_total 3` becomes `a_total 3 1700000000`, while
        // "# EOF" stays as it is.
        stamped += line + (line.empty() || line[0] == '#' ? "" : kTimestamp) + "\n";
    }
    char blocks[] = "/tmp/qv-blocks-XXXXXX";
    if (mkdtemp(blocks) == nullptr) {
        return {-1, "no temporary folder"};
    }
    PromtoolVerdict verdict =
        RunOnBody(stamped, "promtool tsdb create-blocks-from openmetrics ", std::string(" ") + blocks + " >/dev/null");
    // promtool fills the folder with blocks, so the whole tree has to go, whatever the verdict.
    std::filesystem::remove_all(blocks);
    return verdict;
}

}  // namespace qvtest

/*
 * Refills CLI11's option descriptions greedily into the columns left beside the names, 100 - 26 =
 * 74, collapsing existing line breaks and runs of blanks.
 */
#include "tools/help_formatter.h"

#include <sstream>

namespace qvdemo {

std::string CHelpFormatter::make_option_desc(const CLI::Option* option) const {
    return Wrap(CLI::Formatter::make_option_desc(option), kHelpWidth - get_column_width());
}

std::string CHelpFormatter::Wrap(const std::string& text, std::size_t width) {
    std::istringstream words(text);
    std::string wrapped;
    std::string line;
    std::string word;
    while (words >> word) {
        // Without the empty check, an overlong first word would emit a blank line.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            wrapped += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return wrapped + line;
}

}  // namespace qvdemo

// CHelpFormatter: CLI11's help layout for the tools, with each option's
// description wrapped at word boundaries so that no line of --help passes
// kHelpWidth columns: the name column, then the description column.
//
// Made once per command line, on the main thread.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>

namespace qvdemo {

class CHelpFormatter final : public CLI::Formatter {
public:
    static constexpr std::size_t kHelpWidth = 100;
    // Where the descriptions start, as wide for every tool.
    static constexpr std::size_t kNameColumnWidth = 26;

    CHelpFormatter() { column_width(kNameColumnWidth); }

    // Installs this layout on `app`.
    static void Use(CLI::App& app) { app.formatter(std::make_shared<CHelpFormatter>()); }

    std::string make_option_desc(const CLI::Option* option) const override;

    // `text` broken at blanks into lines of at most `width` characters (a
    // longer word stays whole on a line of its own).
    static std::string Wrap(const std::string& text, std::size_t width);
};

}  // namespace qvdemo

// The live page's files, built into the binary (page_embed.cmake makes them
// a header at build time): the HTML, its style sheet and its script, found
// by the path a browser asks for. Pure; any thread.
#pragma once

#include <string_view>

namespace qvdemo {

struct SPageAsset {
    std::string_view body;
    std::string_view contentType;
};

// "/" and "/index.html", "/page.css", "/page.js"; null for any other path.
const SPageAsset* FindPageAsset(std::string_view path) noexcept;

}  // namespace qvdemo

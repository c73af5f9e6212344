/*
 * Serves the embedded files as views into static arrays: nothing is copied, and the pointers
 * handed out stay valid while the program runs.
 */
#include "tools/service/page_assets.h"

#include <array>
#include <utility>

#include "page_files.h"

namespace qvdemo {

namespace {

// The size is passed along because the bytes need not end in a zero.
std::string_view View(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

const SPageAsset kIndex{View(page_files::kIndexHtml, page_files::kIndexHtmlSize), "text/html; charset=utf-8"};
const SPageAsset kStyle{View(page_files::kPageCss, page_files::kPageCssSize), "text/css; charset=utf-8"};
const SPageAsset kScript{View(page_files::kPageJs, page_files::kPageJsSize), "text/javascript; charset=utf-8"};

const std::array<std::pair<std::string_view, const SPageAsset*>, 4> kRoutes = {
    {{"/", &kIndex}, {"/index.html", &kIndex}, {"/page.css", &kStyle}, {"/page.js", &kScript}}};

}  // namespace

// The match is exact, so a path with a query string or a trailing slash finds nothing.
const SPageAsset* FindPageAsset(std::string_view path) noexcept {
    for (const auto& [route, asset] : kRoutes) {
        if (route == path) {
            return asset;
        }
    }
    return nullptr;
}

}  // namespace qvdemo

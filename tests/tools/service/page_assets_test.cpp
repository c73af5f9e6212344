// The live page's files as built into the binary: found by path, whole,
// each with its type, and asking nothing of any other host.
#include "tools/service/page_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace qvdemo {
namespace {

// Reads in binary mode so that the bytes compare unchanged with the built-in body. A file that
// cannot be opened yields an empty string.
std::string SourceFile(const std::string& name) {
    std::ifstream file(std::string(QV_SERVICE_SOURCE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(PageAssets, EachPathServesItsFileWhole) {
    struct Case {
        const char* path;
        const char* file;
        const char* type;
    };
    const Case cases[] = {{"/", "page_index.html", "text/html; charset=utf-8"},
                          {"/index.html", "page_index.html", "text/html; charset=utf-8"},
                          {"/page.css", "page_style.css", "text/css; charset=utf-8"},
                          {"/page.js", "page_script.js", "text/javascript; charset=utf-8"}};
    for (const Case& c : cases) {
        const SPageAsset* asset = FindPageAsset(c.path);
        // Ends the test here on a missing asset, before the lines below dereference the pointer.
        ASSERT_NE(asset, nullptr) << c.path;
        EXPECT_EQ(asset->body, SourceFile(c.file)) << c.path;
        EXPECT_EQ(asset->contentType, c.type) << c.path;
    }
    // Near misses must find nothing: the longer name, the parent step and the trailing slash show
    // that the lookup neither matches prefixes nor normalises paths.
    for (const char* path : {"", "/page.jss", "/../page.js", "/index.html/", "/metrics"}) {
        EXPECT_EQ(FindPageAsset(path), nullptr) << path;
    }
}

TEST(PageAssets, ThePageLoadsOnlyItsOwnFiles) {
    const std::string html(FindPageAsset("/")->body);
    // Both references are relative, so a browser resolves them against the host that served the
    // page.
    EXPECT_NE(html.find("href=\"page.css\""), std::string::npos);
    EXPECT_NE(html.find("src=\"page.js\""), std::string::npos);
    // The list includes //cdn because a scheme-relative address carries no https: for the first
    // entry to find.
    for (const char* path : {"/", "/page.css", "/page.js"}) {
        const std::string body(FindPageAsset(path)->body);
        // The SVG namespace is a name, not a download.
        for (const char* remote : {"https://", "//cdn", "@import"}) {
            EXPECT_EQ(body.find(remote), std::string::npos) << path << " names " << remote;
        }
    }
}

}  // namespace
}  // namespace qvdemo

#pragma once
// The page's files, built into the program (ViewAssets.cpp is generated from halvorin/view/web and the
// pinned npm packages).
#include <string_view>

namespace halvorin::view {

struct Asset {
    std::string_view path;  // as requested, e.g. "/app.js"
    std::string_view contentType;
    std::string_view bytes;
};

// Nullptr when there is no such file.
const Asset* FindAsset(std::string_view path);

}  // namespace halvorin::view

// The player page's files, built into the binary (cmake/embed_files.cmake): the page, its
// script and style, and dash.js.
#pragma once

#include <span>
#include <string_view>

namespace plenvik {

struct PageAsset {
  std::string_view name;  // as served below /.plenvik/, the page itself as "index.html"
  std::string_view bytes;
};

std::span<const PageAsset> pageAssets();

}  // namespace plenvik

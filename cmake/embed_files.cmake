# cmake -DOUT=file.cpp -DFILES="name=path;name=path..." -P embed_files.cmake
# Writes a C++ source that defines pageAssets() (serve/page_assets.h): every file's bytes under
# its name, so that the binary carries them and needs nothing beside it.
set(arrays "")
set(entries "")
set(index 0)
foreach(pair IN LISTS FILES)
  string(FIND "${pair}" "=" at)
  string(SUBSTRING "${pair}" 0 ${at} name)
  math(EXPR from "${at} + 1")
  string(SUBSTRING "${pair}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # The array ends in a NUL of its own, so that an empty file is an array too.
  string(APPEND arrays "const char kAsset${index}[] = {${bytes}'\\0'};\n")
  string(APPEND entries "    {\"${name}\", std::string_view(kAsset${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUT}.new" "// Made by cmake/embed_files.cmake; not to be edited.
#include \"serve/page_assets.h\"

namespace plenvik {
namespace {
${arrays}
const PageAsset kAssets[] = {
${entries}};
}  // namespace

std::span<const PageAsset> pageAssets() { return kAssets; }

}  // namespace plenvik
")
file(RENAME "${OUT}.new" "${OUT}")

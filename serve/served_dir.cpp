/*
 * Compares two resolved paths as text, so that "/srv/copy2" does not count as below "/srv/copy".
 */
#include "serve/served_dir.h"

namespace plenvik {

bool isInsideRoot(std::string_view real, std::string_view root, char separator) {
  if (root.empty() || !real.starts_with(root)) return false;
  if (real.size() == root.size()) return true;
  return root.back() == separator || real[root.size()] == separator;
}

}  // namespace plenvik

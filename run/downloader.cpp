// Placeholder: the run driver lands with discovery and the download pool.
#include "run/downloader.h"

namespace plenvik {

class Downloader {};

std::unique_ptr<Downloader> New(std::string, std::string, int64_t, bool, bool, HeaderMap) {
  return std::make_unique<Downloader>();
}

int Run(Downloader&) { return 0; }

}  // namespace plenvik

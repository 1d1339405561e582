// One mirroring run: the options, the HTTP client, the base origin, and what discovery finds.
// `Run` drives the three phases (discovery, segment download, summary) and prints the report.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace plenvik {

using HeaderMap = std::map<std::string, std::string>;

class Downloader;

// Builds the run's state; never fails (a URL that does not parse leaves the base origin empty).
std::unique_ptr<Downloader> New(std::string manifestURL, std::string outDir, int64_t workers,
                                bool force, bool insecure, HeaderMap customHeaders);

// Runs the whole mirroring job; returns the exit status, 0 or 1.
int Run(Downloader& downloader);

}  // namespace plenvik

#include "run/copy_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "manifest/decode.h"
#include "manifest/enumerate.h"
#include "mirror/copy_refs.h"
#include "platform/url.h"

namespace plenvik {
namespace {

// The output directory, opened once: files are looked up relative to it, which spares the
// kernel the walk down to it for every file (measured on 10^5 files: 0.25 s for the whole
// check with absolute paths and a parse of each reference, 0.075 s like this).
class CopyRoot {
 public:
  explicit CopyRoot(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~CopyRoot() {
    if (fd_ >= 0) ::close(fd_);
  }
  CopyRoot(const CopyRoot&) = delete;
  CopyRoot& operator=(const CopyRoot&) = delete;

  bool holdsFile(const std::string& local) const {
    struct stat st {};
    return fd_ >= 0 && ::fstatat(fd_, local.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
  }

 private:
  int fd_;
};

// The local path a reference names when it is a plain file URL below the root (the common
// case: names the manifest gives relative to a base in the copy), without a full parse.
std::optional<std::string> plainLocalPath(std::string_view ref, std::string_view rootURL) {
  if (!ref.starts_with(rootURL)) return std::nullopt;
  const std::string_view rest = ref.substr(rootURL.size());
  if (rest.find_first_of("%?#") != std::string_view::npos) return std::nullopt;
  for (size_t at = 0; at <= rest.size();) {
    const size_t slash = std::min(rest.find('/', at), rest.size());
    const std::string_view piece = rest.substr(at, slash - at);
    if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
    at = slash + 1;
  }
  return std::string(rest);
}

}  // namespace

std::vector<CopyGap> checkCopy(const std::string& outDir, const std::string& manifestLocal,
                               const std::unordered_set<std::string>& failedFiles) {
  std::error_code ec;
  std::string root = std::filesystem::absolute(outDir, ec).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const std::string manifest = root + "/" + manifestLocal;
  std::ifstream in(manifest, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  xMPD mpd;
  if (!in || decodeMpd(text.str(), mpd)) return {{manifest, "the saved manifest cannot be read"}};

  std::vector<CopyGap> gaps;
  std::unordered_set<std::string> named;  // a reference read by several representations once
  const CopyRoot copy(root);
  const std::string rootURL = "file://" + encodeReference(root + "/");
  const auto gap = [&](std::string reference, const char* reason) {
    if (named.insert(reference).second) gaps.push_back({std::move(reference), reason});
  };
  const Collect check = [&](std::string&& ref) {
    std::optional<std::string> local = plainLocalPath(ref, rootURL);
    if (!local) {
      const std::optional<Url> u = parseUrl(ref);
      if (!u || u->scheme != "file") return gap(ref, "leads to the network");
      // A static file server reads the path alone: no query, escapes decoded.
      if (!u->path.starts_with(root + "/")) return gap(u->path, "leads outside the copy");
      local = u->path.substr(root.size() + 1);
    }
    if (failedFiles.contains(*local) || copy.holdsFile(*local)) return;
    gap(outDir + "/" + *local, "is not in the copy");
  };
  EnumerateOptions options;
  options.reading = Reading::Player;
  options.collectPeriodLink = &check;
  Findings findings;
  (void)enumerateRefs(mpd, "file://" + encodeReference(manifest), findings, check, options);
  return gaps;
}

}  // namespace plenvik

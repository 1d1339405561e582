#include "run/copy_check.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "manifest/decode.h"
#include "manifest/enumerate.h"
#include "platform/url.h"

namespace plenvik {
namespace {

// A local file path written as a file URL.
std::string fileURL(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       std::string_view("/-._~").find(c) != std::string_view::npos;
    if (plain) {
      url += c;
    } else {
      url += '%';
      url += kHex[b >> 4];
      url += kHex[b & 0xF];
    }
  }
  return url;
}

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
  std::unordered_set<std::string> seen;
  const Collect check = [&](std::string&& ref) {
    if (!seen.insert(ref).second) return;
    const std::optional<Url> u = parseUrl(ref);
    if (!u || u->scheme != "file") {
      gaps.push_back({ref, "leads to the network"});
      return;
    }
    // A static file server reads the path alone: no query, escapes decoded.
    if (!u->path.starts_with(root + "/")) {
      gaps.push_back({u->path, "leads outside the copy"});
      return;
    }
    const std::string local = u->path.substr(root.size() + 1);
    if (failedFiles.contains(local) || isFile(u->path)) return;
    gaps.push_back({outDir + "/" + local, "is not in the copy"});
  };
  EnumerateOptions options;
  options.reading = Reading::Player;
  options.collectPeriodLink = &check;
  Findings findings;
  (void)enumerateRefs(mpd, fileURL(manifest), findings, check, options);
  return gaps;
}

}  // namespace plenvik

/*
 * Gives a Content-Type for a file name: the name is cut down to its last path segment, and the
 * lowercased text after that segment's last dot is looked up in a fixed table from the top. A name
 * that finds no entry gets application/octet-stream.
 */
#include "serve/media_types.h"

#include <utility>

#include "platform/text.h"

namespace plenvik {
namespace {

// Extensions stand here in lower case and without the dot, since only the name's side is
// lowercased before the comparison.
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {"mpd", "application/dash+xml"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"cmfv", "video/mp4"},
    {"m4a", "audio/mp4"},
    {"cmfa", "audio/mp4"},
    {"m4s", "video/iso.segment"},
    {"cmft", "application/mp4"},
    {"webm", "video/webm"},
    {"weba", "audio/webm"},
    {"vtt", "text/vtt"},
    {"ttml", "application/ttml+xml"},
    {"dfxp", "application/ttml+xml"},
    {"ts", "video/mp2t"},
    {"aac", "audio/aac"},
    {"mp3", "audio/mpeg"},
    {"xml", "application/xml"},
    {"json", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"js", "text/javascript"},
    {"css", "text/css"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
};

}  // namespace

std::string_view mediaTypeFor(std::string_view name) {
  const size_t slash = name.rfind('/');
  // Drops the directories, so that "v.x/segment" is not read as having the extension "x/segment".
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string extension = lowerAscii(name.substr(dot + 1));
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

}  // namespace plenvik

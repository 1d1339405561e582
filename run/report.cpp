#include "run/report.h"

#include <string>

namespace plenvik {
namespace {

constexpr std::string_view kPublisherSite = "plenvik.example";
constexpr int kRuleWidth = 49;

std::string repeat(std::string_view piece, int times) {
  std::string text;
  text.reserve(piece.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

}  // namespace

bool isTTY(const Console& console) { return console.outIsCharDevice(); }

void brandStart(const Console& console, std::string_view title, std::string_view tagline) {
  std::string head = "\n";
  std::string rule;
  if (isTTY(console)) {
    head += "\x1b[1;36m";
    head += title;
    head += "\x1b[0m \x1b[90m\u2014 from\x1b[0m \x1b[1;34m";
    head += kPublisherSite;
    head += "\x1b[0m \x1b[90m(";
    head += tagline;
    head += ")\x1b[0m\n";
    rule = "\x1b[90m" + repeat("\u2500", kRuleWidth) + "\x1b[0m\n";
  } else {
    head += title;
    head += " \u2014 from ";
    head += kPublisherSite;
    head += " (";
    head += tagline;
    head += ")\n";
    rule = repeat("-", kRuleWidth) + "\n";
  }
  console.out(head);
  console.out(rule);
}

}  // namespace plenvik

// The usage text has one source, kUsageText; the README quotes its synopsis and option lines,
// and must quote them as the binary prints them. (The manual page is checked against the
// binary's help by the install tests.)
#include "cli/usage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace plenvik {
namespace {

std::vector<std::string> readmeUsageBlock() {
  const std::filesystem::path readme =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "README.md";
  std::istringstream text(testing::readFile(readme));
  std::vector<std::string> lines;
  std::string line;
  bool inSection = false, inBlock = false;
  while (std::getline(text, line)) {
    if (line.starts_with("## ")) inSection = line == "## Usage";
    if (!inSection) continue;
    if (line.starts_with("```")) {
      if (inBlock) break;
      inBlock = true;
      continue;
    }
    if (inBlock && !line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(UsageText, TheReadmeQuotesItAsTheBinaryPrintsIt) {
  const std::vector<std::string> quoted = readmeUsageBlock();
  ASSERT_GE(quoted.size(), 8u) << "no usage block in the README";
  const std::string usage(kUsageText);
  for (const std::string& line : quoted) {
    EXPECT_NE(usage.find("\n" + line + "\n"), std::string::npos) << "README: " << line;
  }
}

// Every option line of the Options block: its name and placeholder in the first 19 columns, its
// description from the twentieth on (as the install tests read it).
TEST(UsageText, OptionDescriptionsStartAtTheTwentiethColumn) {
  std::istringstream text{std::string(kUsageText)};
  std::string line;
  while (std::getline(text, line) && line != "Options:") {
  }
  std::vector<std::string> names;
  while (std::getline(text, line) && !line.empty()) {
    SCOPED_TRACE(line);
    ASSERT_GT(line.size(), 20u);
    EXPECT_TRUE(line.starts_with("  -"));
    EXPECT_EQ(line[18], ' ');
    EXPECT_NE(line[19], ' ');
    names.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  const std::vector<std::string> expected = {
      "-url",        "-out",           "-workers",       "-tries",     "-force",
      "-verify",     "-insecure",      "-cacert",        "-H",         "-trust-host",
      "-cookies",    "-live-duration", "-live-until-end", "-live-from", "-live-stall",
      "-live-outage", "-video",        "-audio",         "-text",      "-image",
      "-list",       "-list-json",     "-serve",         "-listen",    "-version",
      "-h"};
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace plenvik

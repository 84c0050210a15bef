// The man page and `haldrun-pack --help` name the same options, command by
// command. Each side is read where options are defined, not where prose
// mentions them: the help's usage lines and its indented option lines, the
// man page's synopsis lines and definition terms. An option added to both
// keeps this test passing; one added to a side alone fails it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace haldrun::pack::testing {
namespace {

using Options = std::set<std::string>;

// Every -x and --name standing as a word of line ("--compress=N" gives
// "--compress"). --help and -h belong to every command and are left out.
void add_options(const std::string& line, Options& out) {
  static const std::regex option(R"((?:^|[^A-Za-z0-9_-])(--?[A-Za-z][A-Za-z0-9-]*))");
  for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) {
    std::string name = (*it)[1];
    if (name != "--help" && name != "-h") out.insert(name);
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The usage lines (up to the first blank line), and of each line indented
// by two spaces or more that starts with "-", its term: what stands before
// the first gap of two spaces.
Options help_options(const std::string& help) {
  Options out;
  auto lines = lines_of(help);
  size_t i = 0;
  for (; i < lines.size() && !lines[i].empty(); ++i) add_options(lines[i], out);
  static const std::regex term(R"(^ {2,}(-\S*(?: \S+)*))");
  std::smatch m;
  for (; i < lines.size(); ++i)
    if (std::regex_search(lines[i], m, term)) add_options(m[1], out);
  return out;
}

// The man page's part for a command ("## build" up to the next heading), or
// its OPTIONS section for the program itself: the synopsis lines there
// ("*haldrun-pack ...") and the definition terms ("*-o* _PAYLOAD_").
Options man_options(const std::string& page, const std::string& command) {
  std::string heading = command.empty() ? "# OPTIONS" : "## " + command;
  Options out;
  bool inside = false;
  for (const std::string& line : lines_of(page)) {
    if (line.rfind("#", 0) == 0) {
      inside = line == heading;
      continue;
    }
    if (inside && (line.rfind("*-", 0) == 0 || line.rfind("*haldrun-pack", 0) == 0)) add_options(line, out);
  }
  return out;
}

std::string text_of_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string listed(const Options& options) {
  std::string out;
  for (const std::string& o : options) out += (out.empty() ? "" : " ") + o;
  return out.empty() ? "(none)" : out;
}

class ManPageOptions : public PackCliTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ManPageOptions, AgreeWithHelp) {
  std::string command = GetParam();
  std::string page = text_of_file(HALDRUN_MAN_SOURCE "/haldrun-pack.1.scd");
  ASSERT_NE(page.find("haldrun-pack(1)"), std::string::npos);
  Result help = command.empty() ? pack({"--help"}) : pack({command, "--help"});
  ASSERT_EQ(help.code, 0) << help.err;
  Options in_help = help_options(help.out), in_man = man_options(page, command);
  if (command == "build") {
    ASSERT_TRUE(in_help.count("--installer") && in_man.count("--installer")) << "the parsing is out of step";
  }
  EXPECT_EQ(listed(in_help), listed(in_man)) << "haldrun-pack " << command << " --help against the man page";
}

std::string case_name(const ::testing::TestParamInfo<const char*>& command) {
  return *command.param ? command.param : "program";
}

INSTANTIATE_TEST_SUITE_P(Commands, ManPageOptions, ::testing::Values("", "build", "attach", "list", "verify", "apply"),
                         case_name);

// The page's roff as groff reads it: no warning at its strictest.
TEST(ManPageRoff, RendersWithoutWarnings) {
  for (const char* page : {"haldrun-pack.1", "haldrun-install.6"}) {
    std::string command = std::string("groff -k -man -Tutf8 -ww -z ") + HALDRUN_MAN_BUILT "/" + page + " 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << page;
    EXPECT_EQ(out, "") << page;
  }
}

}  // namespace
}  // namespace haldrun::pack::testing

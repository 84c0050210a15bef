// The notice a too small terminal shows, read back through a terminal
// emulator of that size.
#include "console/size_notice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal_emulator.h"

namespace haldrun::console {
namespace {

using haldrun::testing::TerminalEmulator;

struct NoticeCase {
  int rows, cols;
  std::vector<std::string> lines;  // the rows from the top, trailing spaces cut
};

const NoticeCase kNotices[] = {
    {24, 79, {"Agrandir la fenêtre : au moins 80 colonnes sur 24 lignes"}},
    {10, 40, {"Agrandir la fenêtre : au moins 80", "colonnes sur 24 lignes"}},
    // The colon stays with its word.
    {4, 20, {"Agrandir la", "fenêtre : au moins", "80 colonnes sur 24", "lignes"}},
    // A word longer than the row is cut; lines past the last row are left out.
    {3, 5, {"Agran", "dir", "la"}},
    {1, 80, {"Agrandir la fenêtre : au moins 80 colonnes sur 24 lignes"}},
};

TEST(SizeNotice, FillsTheWindowWordByWordWithTheCursorHidden) {
  for (const NoticeCase& c : kNotices) {
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
    TerminalEmulator terminal(c.rows, c.cols);
    terminal.feed("old picture");
    terminal.feed(size_notice_frame(c.rows, c.cols));
    for (int r = 0; r < c.rows; ++r) {
      std::string row = terminal.row(r);
      row.erase(row.find_last_not_of(' ') + 1);
      EXPECT_EQ(row, r < int(c.lines.size()) ? c.lines[size_t(r)] : "") << terminal.dump();
    }
    EXPECT_FALSE(terminal.cursor_visible());
    EXPECT_EQ(terminal.lines_scrolled_off(), 0);
  }
}

TEST(SizeNotice, ItsSizeIsTheOneTheMenuAndThePromptUse) {
  EXPECT_FALSE(too_small(24, 80));
  EXPECT_FALSE(too_small(25, 200));
  EXPECT_TRUE(too_small(23, 80));
  EXPECT_TRUE(too_small(60, 79));
}

}  // namespace
}  // namespace haldrun::console

// The shadow screen's frames, shown on terminals of several heights: the
// terminal must always show the rows of the screen the layer says it does.
#include "console/shadow_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cp437.h"
#include "terminal_emulator.h"

namespace haldrun::console {
namespace {

using haldrun::testing::TerminalEmulator;

std::string screen_row(const ShadowScreen& shadow, int row) {
  std::string cells;
  for (int c = 0; c < kScreenColumns; ++c) cells += char(shadow.cell(c, row));
  return host::cp437_to_utf8(cells);
}

// The terminal's rows are the shadow's rows from first_shown_row on.
void expect_terminal_shows(const ShadowScreen& shadow, const TerminalEmulator& terminal) {
  int shown = std::min(terminal.rows(), kScreenRows);
  for (int r = 0; r < shown; ++r)
    ASSERT_EQ(terminal.row(r), screen_row(shadow, shadow.first_shown_row() + r)) << "terminal row " << r << "\n"
                                                                                 << terminal.dump();
}

class EveryHeight : public ::testing::TestWithParam<int> {};

TEST_P(EveryHeight, ProgressLinesPastTheLastRowScrollAsOnThePc) {
  int rows = GetParam();
  ShadowScreen shadow(rows, 80);
  TerminalEmulator terminal(rows, 80);
  shadow.clear();
  for (int line = 1; line <= 40; ++line) {
    shadow.write("mise \x85 jour en cours C:\\AVELIN\\F" + std::to_string(line) + " ... ");
    terminal.feed(shadow.frame(true));
    shadow.write("completed\n");
    terminal.feed(shadow.frame(true));
    expect_terminal_shows(shadow, terminal);
  }
  shadow.write("\nAppuyer sur une touche pour continuer");
  terminal.feed(shadow.frame(true));
  expect_terminal_shows(shadow, terminal);
  // The key prompt is on the screen's last row, and so under the cursor.
  EXPECT_EQ(shadow.cursor_row(), 24);
  EXPECT_EQ(terminal.cursor_row(), std::min(rows, 25) - 1);
  EXPECT_EQ(terminal.cursor_column(), 37);
  EXPECT_TRUE(terminal.cursor_visible());
  EXPECT_EQ(terminal.row(terminal.cursor_row()).substr(0, 37), "Appuyer sur une touche pour continuer");
}

class TallEnough : public ::testing::TestWithParam<int> {};

// Every row the menu uses, 3 to 23, and the "\n" of the last one.
TEST_P(TallEnough, TheMenuNeverScrolls) {
  int rows = GetParam();
  ShadowScreen shadow(rows, 80);
  TerminalEmulator terminal(rows, 80);
  shadow.clear();
  for (int r = 3; r <= 23; ++r) {
    shadow.move_cursor(15, r);
    shadow.write("\xBA" + std::string(47, ' ') + "\xBA\n");
  }
  shadow.move_cursor(40, 40);
  terminal.feed(shadow.frame(true));
  EXPECT_EQ(terminal.lines_scrolled_off(), 0);
  EXPECT_EQ(shadow.first_shown_row(), 0);
  expect_terminal_shows(shadow, terminal);
  EXPECT_FALSE(terminal.cursor_visible());
}

TEST_P(EveryHeight, AfterAModeSetTheTerminalShowsTheTopAgain) {
  int rows = GetParam();
  ShadowScreen shadow(rows, 80);
  TerminalEmulator terminal(rows, 80);
  shadow.clear();
  for (int line = 0; line < 30; ++line) shadow.write("x\n");
  terminal.feed(shadow.frame(true));
  shadow.clear();
  shadow.write("HALDRUN: Installation r\x82ussie\n");
  terminal.feed(shadow.frame(true));
  expect_terminal_shows(shadow, terminal);
  EXPECT_EQ(terminal.row(0).substr(0, 30), "HALDRUN: Installation réussie");
  EXPECT_EQ(terminal.cursor_row(), 1);
  EXPECT_EQ(terminal.cursor_column(), 0);
}

std::string rows_name(const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Rows"; }
INSTANTIATE_TEST_SUITE_P(Terminals, EveryHeight, ::testing::Values(25, 24, 20, 40), rows_name);
INSTANTIATE_TEST_SUITE_P(Terminals, TallEnough, ::testing::Values(25, 24, 40), rows_name);

struct ResizeCase {
  int rows_before, rows_after;
};

// A new size in the middle of a run: the terminal, whatever it showed
// before, shows the rows the layer says, and goes on scrolling right.
TEST(ShadowScreen, AfterAResizeTheTerminalShowsTheScreenAgain) {
  for (ResizeCase c : {ResizeCase{25, 24}, {24, 25}, {25, 40}, {40, 24}, {24, 24}}) {
    SCOPED_TRACE(std::to_string(c.rows_before) + " to " + std::to_string(c.rows_after));
    ShadowScreen shadow(c.rows_before, 80);
    TerminalEmulator terminal(c.rows_before, 80);
    shadow.clear();
    for (int line = 1; line <= 30; ++line) shadow.write("ligne " + std::to_string(line) + "\n");
    shadow.write("tout juste ");
    terminal.feed(shadow.frame(true));
    shadow.resize(c.rows_after, 80);
    terminal.resize(c.rows_after, 80);
    terminal.feed("garbage of the old size\r\n");
    terminal.feed(shadow.frame(true));
    expect_terminal_shows(shadow, terminal);
    EXPECT_EQ(terminal.cursor_column(), 11);
    for (int line = 31; line <= 35; ++line) {
      shadow.write("ligne " + std::to_string(line) + "\n");
      terminal.feed(shadow.frame(true));
      expect_terminal_shows(shadow, terminal);
    }
  }
}

struct ViewCase {
  const char* what;
  std::vector<int> heights;  // the first, then each new size
  bool progress_past_the_last_row;
  int first_shown_row;
};

// The rows a terminal shows after a resize are those it would show at that
// size from the start, however small it was meanwhile.
TEST(ShadowScreen, AfterAResizeTheViewIsThatOfTheNewSize) {
  const ViewCase cases[] = {
      {"the menu, 20 rows then 24", {20, 24}, false, 0},
      {"the menu, 20 rows then 25", {20, 25}, false, 0},
      {"the menu, 20, 24, 20, 24", {20, 24, 20, 24}, false, 0},
      {"the menu, 10 rows then 24", {10, 24}, false, 0},
      {"progress on row 24, 24 rows, then 20, then 24", {24, 20, 24}, true, 1},
      {"progress on row 24, 20 rows then 24", {20, 24}, true, 1},
      {"progress on row 24, 20 rows then 25", {20, 25}, true, 0},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.what);
    ShadowScreen shadow(c.heights[0], 80);
    shadow.clear();
    if (c.progress_past_the_last_row) {
      for (int line = 1; line <= 30; ++line) shadow.write("ligne " + std::to_string(line) + "\n");
    } else {
      for (int r = 3; r <= 23; ++r) {
        shadow.move_cursor(15, r);
        shadow.write("\xBA" + std::string(47, ' ') + "\xBA\n");
      }
      shadow.move_cursor(40, 40);
    }
    TerminalEmulator terminal(c.heights[0], 80);
    terminal.feed(shadow.frame(true));
    for (size_t i = 1; i < c.heights.size(); ++i) {
      shadow.resize(c.heights[i], 80);
      terminal.resize(c.heights[i], 80);
      terminal.feed(shadow.frame(true));
    }
    EXPECT_EQ(shadow.first_shown_row(), c.first_shown_row);
    expect_terminal_shows(shadow, terminal);
  }
}

// A run's text acts on its line ends only: "\r\n" is one, every other
// control is a cell.
TEST(ShadowScreen, TheRunsTextsDrawTheirControlBytes) {
  ShadowScreen shadow(25, 80);
  shadow.clear();
  shadow.write_lines("a\x1b[31m\a\b\t\r\nb\rc\n\x7f");
  EXPECT_EQ(screen_row(shadow, 0).substr(0, 10), "a\x1b[31m\a\b\t ");
  EXPECT_EQ(screen_row(shadow, 1).substr(0, 4), "b\rc ");
  EXPECT_EQ(screen_row(shadow, 2).substr(0, 2), "\x7f ");
  TerminalEmulator terminal(25, 80);
  terminal.feed(shadow.frame(true));
  EXPECT_EQ(terminal.text(0, 0, 9), "a←[31m•◘○");
  EXPECT_EQ(terminal.text(1, 0, 3), "b♪c");
  EXPECT_EQ(terminal.text(2, 0, 1), "⌂");
  EXPECT_EQ(terminal.cursor_row(), 2);
  EXPECT_EQ(terminal.cursor_column(), 1);
}

// A name's line ends come marked: they are cells, and the mark is none.
TEST(ShadowScreen, TheLineEndsOfANameAreCells) {
  ShadowScreen shadow(25, 80);
  shadow.clear();
  shadow.write_lines(std::string("x A\0\nB\0\r\0\nC ...\r\ny", 18));
  EXPECT_EQ(screen_row(shadow, 0).substr(0, 12), "x A\nB\r\nC ...");
  EXPECT_EQ(screen_row(shadow, 1).substr(0, 2), "y ");
}

TEST(ShadowScreen, UnchangedCellsAreNotSentAgain) {
  ShadowScreen shadow(25, 80);
  shadow.clear();
  shadow.move_cursor(17, 11);
  shadow.write_glyphs("C:\\AVELIN");
  shadow.frame(true);
  shadow.move_cursor(17, 11);
  shadow.write_glyphs("C:\\AVELIN");
  shadow.move_cursor(26, 11);
  EXPECT_EQ(shadow.frame(true), "");
}

TEST(ShadowScreen, TheShellStartsUnderTheLastText) {
  struct Case {
    int rows;
    int last_text_row;
    std::string expected;
  } cases[] = {
      {25, 23, "\x1b[?25h\x1b[25;1H"},
      {25, 24, "\x1b[?25h\x1b[25;1H\r\n"},
      {24, 23, "\x1b[?25h\x1b[24;1H\r\n"},
      {25, -1, "\x1b[?25h\x1b[H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    ShadowScreen shadow(c.rows, 80);
    shadow.clear();
    shadow.write("top\n");
    if (c.last_text_row < 0) shadow.clear();
    else {
      shadow.move_cursor(0, c.last_text_row);
      shadow.write("bottom");
    }
    shadow.move_cursor(40, 40);
    shadow.frame(true);
    EXPECT_EQ(shadow.leave_for_shell(), c.expected);
  }
}

}  // namespace
}  // namespace haldrun::console

// The screen layer on a terminal (a pseudo-terminal read back through a
// terminal emulator and byte by byte) and on a pipe.
#include "console/screen.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "console/texts.h"
#include "terminal_emulator.h"

namespace haldrun::console {
namespace {

using haldrun::testing::TerminalEmulator;

// A screen whose standard output is a pseudo-terminal of rows x 80.
class TerminalScreen {
 public:
  explicit TerminalScreen(int rows) : emulator(rows, 80) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = 80;
    // The size is set when the terminal is opened, before the Screen exists, so that it matches
    // the emulator's from the start. EXPECT is used because ASSERT returns from the function,
    // which a constructor doesn't allow.
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    termios modes;
    tcgetattr(slave_, &modes);
    cfmakeraw(&modes);  // the bytes exactly as written
    tcsetattr(slave_, TCSANOW, &modes);
    screen = std::make_unique<Screen>(slave_, slave_);
  }
  ~TerminalScreen() {
    // The Screen goes first, while its descriptors are still open, so anything it writes on the
    // way out has somewhere to go.
    screen.reset();
    close(master_);
    close(slave_);
  }
  // Everything written so far, also fed to the emulator.
  std::string output() {
    // Without the flush, text still held by the Screen would be missed.
    flush_screen(*screen);
    std::string bytes;
    char buffer[4096];
    // A timeout of 0 ends the loop once nothing is waiting, so read never blocks. Each call
    // returns just the bytes since the last one, and the emulator sees nothing until then, which
    // is why tests call output() even when they ignore its result.
    for (pollfd p{master_, POLLIN, 0}; poll(&p, 1, 0) > 0;) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, size_t(n));
    }
    emulator.feed(bytes);
    return bytes;
  }

  std::unique_ptr<Screen> screen;
  TerminalEmulator emulator;

 private:
  int master_ = -1, slave_ = -1;
};

// set_cursor takes column then row from 0, while the terminal wants row then column from 1: (5, 2)
// becomes 3;6. A row beyond the screen sends just the hide sequence. Coming back sends the
// position first and then shows the cursor, and a mode set also shows a hidden one.
TEST(ScreenOnTerminal, SpeaksOnlyTheListedEscapeSequences) {
  TerminalScreen t(25);
  Screen& s = *t.screen;
  set_video_mode(s, kTextMode80x25);
  EXPECT_EQ(t.output(), "\x1b[H\x1b[2J");
  set_cursor(s, 5, 2, 0);
  put_text(s, "ab");
  EXPECT_EQ(t.output(), "\x1b[3;6Hab");
  set_cursor(s, 40, 40, 0);
  EXPECT_EQ(t.output(), "\x1b[?25l");
  set_cursor(s, 0, 24, 0);
  EXPECT_EQ(t.output(), "\x1b[25;1H\x1b[?25h");
  set_cursor(s, 40, 40, 0);
  t.output();
  set_video_mode(s, kTextMode80x25);
  EXPECT_EQ(t.output(), "\x1b[H\x1b[2J\x1b[?25h");
}

TEST(ScreenOnTerminal, WritesCodePage437AsUtf8) {
  TerminalScreen t(25);
  set_video_mode(*t.screen, kTextMode80x25);
  put_text(*t.screen, "\x82\xC9\xCD\xBB");
  EXPECT_EQ(t.output(),
            "\x1b[H\x1b[2J"
            "é╔═╗");
}

struct CenteringCase {
  const char* what;
  std::string text;
  // Counted from 0.
  int column;  // where it starts
};

// The literal rows follow 40 - size / 2 in whole numbers, with the line end counted in the size:
// 79 characters and "\n" give 40 - 40 = 0, 78 give 40 - 39 = 1, and "abc" gives 40 - 1 = 39.
const CenteringCase kCentering[] = {
    {"box line", texts::kBoxTop, 15},
    {"title", texts::kTitle, 22},
    {"choice 1", texts::kChoiceInstall, 21},
    {"choice 2", texts::kChoiceLeave, 30},
    {"question", texts::kQuestion, 16},
    {"only a line end", "\n", 40},
    {"79 characters", std::string(79, 'x') + "\n", 0},
    {"78 characters: the odd column to the right", std::string(78, 'x') + "\n", 1},
    {"no line end", "abc", 39},
};

TEST(ScreenOnTerminal, PrintCenteredStartsWhereTheRuleSays) {
  for (const CenteringCase& c : kCentering) {
    SCOPED_TRACE(c.what);
    TerminalScreen t(25);
    set_video_mode(*t.screen, kTextMode80x25);
    print_centered(*t.screen, c.text, 6);
    t.output();
    // The line end counts for centering but fills no cell, so it is left out here. back() needs a
    // text that isn't empty.
    size_t visible = c.text.back() == '\n' ? c.text.size() - 1 : c.text.size();
    // Column 0 has no cell to its left to check.
    if (c.column > 0) {
      EXPECT_EQ(t.emulator.text(6, c.column - 1, 1), " ");
    }
    if (visible > 0) {
      EXPECT_NE(t.emulator.text(6, c.column, 1), " ");
    }
    // Asks for up to 80 cells, but the row's end cuts that short: for the 79 characters, one blank
    // remains.
    EXPECT_EQ(t.emulator.text(6, c.column + int(visible), 80), std::string(80 - c.column - visible, ' '));
  }
}

// From column 10, 70 of the 82 visible characters fill row 2, and five "a", five "b" and "cd" go
// on to row 3. The requested row 20 is ignored and stays blank.
TEST(ScreenOnTerminal, ATextOfMoreThan80IsWrittenAtTheCursorAndWraps) {
  TerminalScreen t(25);
  set_video_mode(*t.screen, kTextMode80x25);
  set_cursor(*t.screen, 10, 2, 0);
  print_centered(*t.screen, std::string(75, 'a') + std::string(5, 'b') + "cd\n", 20);
  t.output();
  EXPECT_EQ(t.emulator.row(2), std::string(10, ' ') + std::string(70, 'a'));
  EXPECT_EQ(t.emulator.text(3, 0, 13), "aaaaabbbbbcd ");
  EXPECT_TRUE(t.emulator.row_is_blank(20));
}

TEST(ScreenOnTerminal, TheParkedCursorIsHiddenUntilTheNextModeSet) {
  TerminalScreen t(25);
  set_video_mode(*t.screen, kTextMode80x25);
  print_centered(*t.screen, texts::kTitle, 5);
  set_cursor(*t.screen, 40, 40, 0);
  t.output();
  EXPECT_FALSE(t.emulator.cursor_visible());
  put_text(*t.screen, "lost");  // written under the screen: nowhere to see
  t.output();
  EXPECT_FALSE(t.emulator.cursor_visible());
  // Row 5 holds the title; any other text would be the "lost" string showing up.
  for (int r = 0; r < 25; ++r) {
    if (r != 5) {
      EXPECT_TRUE(t.emulator.row_is_blank(r)) << t.emulator.dump();
    }
  }
  set_video_mode(*t.screen, kTextMode80x25);
  t.output();
  EXPECT_TRUE(t.emulator.cursor_visible());
  EXPECT_EQ(t.emulator.cursor_row(), 0);
  EXPECT_EQ(t.emulator.cursor_column(), 0);
  EXPECT_TRUE(t.emulator.row_is_blank(5));
}

// Seven bytes must fill seven cells. A line feed or escape sent as it is would move the cursor or
// start a sequence, so row 12 is checked too.
TEST(ScreenOnTerminal, TheFieldShowsControlCharactersAsTheirGlyphs) {
  TerminalScreen t(25);
  set_video_mode(*t.screen, kTextMode80x25);
  set_cursor(*t.screen, 17, 11, 0);
  put_field(*t.screen,
            "A\x01\n\a\x1b\x7f"
            "B");
  t.output();
  EXPECT_EQ(t.emulator.text(11, 17, 7), "A☺◙•←⌂B");
  EXPECT_TRUE(t.emulator.row_is_blank(12));
}

// Row 23 is the last of this terminal, so a real line end there would scroll everything up by one.
// The box line still being on row 3 confirms that it didn't.
TEST(ScreenOnTerminal, NoLineEndOnTheLastRowOfA24RowTerminal) {
  TerminalScreen t(24);
  set_video_mode(*t.screen, kTextMode80x25);
  print_centered(*t.screen, texts::kBoxTop, 3);
  print_centered(*t.screen, texts::kCredit, 23);  // its "\n" takes the cursor to row 24
  set_cursor(*t.screen, 40, 40, 0);
  t.output();
  EXPECT_EQ(t.emulator.lines_scrolled_off(), 0);
  EXPECT_EQ(t.emulator.text(3, 15, 1), "╔");
  EXPECT_NE(t.emulator.row(23).find("HALDRUN"), std::string::npos) << t.emulator.dump();
  EXPECT_FALSE(t.emulator.cursor_visible());
}

TEST(ScreenOnPipe, WritesTheBareTextsAndNoEscapeSequence) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    // The enclosing block destroys the Screen before the pipe is closed and read, so output it
    // still holds gets through without a flush call.
    Screen s(fds[1], fds[1]);
    set_video_mode(s, kTextMode80x25);
    print_centered(s, texts::kTitle, 5);
    set_cursor(s, 40, 40, 0);
    put_field(s, "C:\\\x82\x01");
    put_text(s, "\n");
    // Both outputs share one pipe, so this also checks that the error text comes after the earlier
    // text.
    put_error(s, "erreur\n");
  }
  close(fds[1]);
  char buffer[512];
  ssize_t n = read(fds[0], buffer, sizeof buffer);
  close(fds[0]);
  // On a pipe the title isn't centered and byte 0x01 stays as it is instead of becoming a glyph,
  // but 0x82 still turns into UTF-8. A failed read counts as empty text.
  EXPECT_EQ(std::string(buffer, size_t(std::max<ssize_t>(n, 0))),
            "PROGRAMME D'INSTALLATION DE HALDRUN\nC:\\é\x01\nerreur\n");
}

}  // namespace
}  // namespace haldrun::console

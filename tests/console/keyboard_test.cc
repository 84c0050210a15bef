#include "console/keyboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace haldrun::console {
namespace {

std::string ext(int scan_code) { return std::string{'\0', char(scan_code)}; }

// A keyboard reading from a pipe whose write end the test holds.
class PipeKeyboard : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
  void TearDown() override {
    close(fds_[0]);
    close_input();
  }
  void type(std::string_view bytes) { ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void close_input() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  std::string read_keys(Keyboard& keyboard, int count) {
    std::string keys;
    for (int i = 0; i < count; ++i) keys += char(read_key(keyboard));
    return keys;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(PipeKeyboard, AnExtendedKeyComesAsZeroThenItsScanCodeOnTheNextRead) {
  type(
      "\x1b[A"
      "q");
  close_input();
  Keyboard keyboard(fds_[0]);
  EXPECT_EQ(read_key(keyboard), 0);
  EXPECT_EQ(read_key(keyboard), 0x48);
  EXPECT_EQ(read_key(keyboard), 'q');
}

// A wake-up (a new window size) is served and the wait goes on for its key,
// the escape delay included: the rest of a sequence may come after it.
TEST_F(PipeKeyboard, AWakeUpIsServedWhileTheWaitGoesOn) {
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  Keyboard keyboard(fds_[0]);
  keyboard.wake = wake[0];
  int wakes = 0;
  std::string typed_on_wake[] = {"x", "[A"};
  keyboard.on_wake = [&] {
    char byte;
    ASSERT_EQ(read(wake[0], &byte, 1), 1);
    type(typed_on_wake[wakes++]);
  };
  ASSERT_EQ(write(wake[1], "w", 1), 1);
  EXPECT_EQ(read_key(keyboard), 'x');
  type("\x1b");
  ASSERT_EQ(write(wake[1], "w", 1), 1);
  EXPECT_EQ(read_keys(keyboard, 2), ext(0x48));
  EXPECT_EQ(wakes, 2);
  close(wake[0]);
  close(wake[1]);
}

TEST_F(PipeKeyboard, KeysTypedAheadComeOldestFirst) {
  type(
      "1\xc3\xa9\x7f\r"
      "\x1bm");
  close_input();
  Keyboard keyboard(fds_[0]);
  EXPECT_EQ(read_keys(keyboard, 6), std::string("1\x82\b\r") + ext(0x32));
}

TEST_F(PipeKeyboard, EscapeAtTheEndOfInputIsTheEscapeKey) {
  type("x\x1b");
  close_input();
  Keyboard keyboard(fds_[0]);
  EXPECT_EQ(read_keys(keyboard, 2), "x\x1b");
  EXPECT_THROW(read_key(keyboard), InputEnded);
}

TEST_F(PipeKeyboard, EscapeWithNothingAfterItIsTheEscapeKeyOnceTheDelayPasses) {
  type("\x1b");
  Keyboard keyboard(fds_[0]);  // the pipe stays open: only the delay can tell
  EXPECT_EQ(read_key(keyboard), 27);
  type("n");  // typed later: a letter, not Alt+N
  EXPECT_EQ(read_key(keyboard), 'n');
}

TEST_F(PipeKeyboard, EndOfInputEndsEveryLaterWaitToo) {
  type("\xc3");  // half a character, then nothing
  close_input();
  Keyboard keyboard(fds_[0]);
  EXPECT_THROW(read_key(keyboard), InputEnded);
  EXPECT_THROW(read_key(keyboard), InputEnded);
}

volatile std::sig_atomic_t g_breaks = 0;

TEST_F(PipeKeyboard, CtrlCIsTheBreakNeverAKey) {
  auto previous = std::signal(SIGINT, [](int) { g_breaks = g_breaks + 1; });
  type(
      "\x03"
      "a"
      "\x1b[1;5D");  // Ctrl+Left's scan code is no Ctrl-C
  close_input();
  Keyboard keyboard(fds_[0]);
  EXPECT_EQ(read_keys(keyboard, 3), std::string("a") + ext(0x73));
  std::signal(SIGINT, previous);
  EXPECT_EQ(g_breaks, 1);
}

}  // namespace
}  // namespace haldrun::console

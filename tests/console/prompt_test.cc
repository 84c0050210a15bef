// The destination prompt's key table, run in process on keys from a pipe.
#include "console/prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>

namespace haldrun::console {
namespace {

struct PromptCase {
  const char* what;
  std::string keys;
  bool accepted;
  // Includes the backslash added on acceptance. In refused rows it is the value the string had
  // before the call.
  std::string destination;  // CP437
};

// Test names show what the case is about.
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.what; }

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::string kBack = "\x7f";  // what a terminal's Backspace sends

const PromptCase kCases[] = {
    {"Enter at once", "\r", true, "C:\\AVELIN\\"},
    {"every character deleted", repeat(kBack, 9) + "\r", true, "\\"},
    {"Backspace on an empty field", repeat(kBack, 12) + "\r", true, "\\"},
    {"Ctrl-H deletes too", "\b\r", true, "C:\\AVELI\\"},
    {"a second backslash", "\\\r", true, "C:\\AVELIN\\\\"},
    {"small letters become capitals", repeat(kBack, 6) + "jeux\r", true, "C:\\JEUX\\"},
    {"accented letters stay as typed", repeat(kBack, 6) + "jeu\xc3\xa9\xc3\xa0\r", true, "C:\\JEU\x82\x85\\"},
    {"capital accented letter", "\xc3\x89\r", true, "C:\\AVELIN\x90\\"},
    {"percent and spaces", "% 1\r", true, "C:\\AVELIN% 1\\"},
    {"Ctrl-A is text", "\x01\r", true, "C:\\AVELIN\x01\\"},
    {"Ctrl-J is text", "\n\r", true, "C:\\AVELIN\n\\"},
    {"45 characters at most", repeat("x", 40) + "\r", true, "C:\\AVELIN" + repeat("X", 36) + "\\"},
    {"Backspace takes the 45th", repeat("x", 40) + kBack + "\r", true, "C:\\AVELIN" + repeat("X", 35) + "\\"},
    {"cursor keys, Tab and function keys change nothing", "\x1b[D\x1b[H\x1b[3~\t\x1bOP\x1b[24~\x1b[1;5C\x1b[Z\r", true,
     "C:\\AVELIN\\"},
    {"Alt keys change nothing",
     "\x1bn\x1b"
     "1\r",
     true, "C:\\AVELIN\\"},
    {"a character the code page lacks is dropped", "\xe2\x82\xac\r", true, "C:\\AVELIN\\"},
    {"Escape at once", "\x1b", false, "UNCHANGED"},
    {"Escape after edits", kBack + "xyz\x1b", false, "UNCHANGED"},
    {"Escape after Tab", "\t\x1b", false, "UNCHANGED"},
};

class DestinationPrompt : public ::testing::TestWithParam<PromptCase> {};

// The keys are written and the write end closed before the prompt starts. They are few enough for
// the pipe's buffer, so the write doesn't block. The closed end makes a final Escape certain
// without the delay, and a prompt that wanted more keys than the row holds would meet the end of
// input, not hang.
TEST_P(DestinationPrompt, FollowsTheKeyTable) {
  const PromptCase& c = GetParam();
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  ASSERT_EQ(write(keys[1], c.keys.data(), c.keys.size()), ssize_t(c.keys.size()));
  close(keys[1]);
  // Screen and error output go here, since just the answer is checked.
  int nowhere = open("/dev/null", O_WRONLY);
  Console console(keys[0], nowhere, nowhere);
  // A marker no row could produce by typing, so a refused prompt that wrote to the string would
  // show.
  std::string destination = "UNCHANGED";
  EXPECT_EQ(ask_destination(console, destination), c.accepted);
  EXPECT_EQ(destination, c.destination);
  close(keys[0]);
  close(nowhere);
}

INSTANTIATE_TEST_SUITE_P(Keys, DestinationPrompt, ::testing::ValuesIn(kCases));

// The typed "abc" must not leak into the caller's string: the exception leaves it as it was, just
// as Escape does.
TEST(DestinationPrompt, EndOfInputBeforeEnterIsNoAnswer) {
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  ASSERT_EQ(write(keys[1], "abc", 3), 3);
  close(keys[1]);
  int nowhere = open("/dev/null", O_WRONLY);
  Console console(keys[0], nowhere, nowhere);
  std::string destination = "UNCHANGED";
  EXPECT_THROW(ask_destination(console, destination), InputEnded);
  EXPECT_EQ(destination, "UNCHANGED");
  close(keys[0]);
  close(nowhere);
}

}  // namespace
}  // namespace haldrun::console

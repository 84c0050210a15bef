/*
 * Byte strings as a terminal sends them go to decode_key, and its status, keys and consumed count
 * are compared with expected values. Table rows drive two parameterized suites: one expects a
 * finished key even though more input may follow, the other decodes the same bytes twice, first
 * with more input possible and then without. The closing tests cover what a single call can't
 * show: a sequence without an end, and a loop that erases the consumed bytes before it decodes the
 * next key.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace haldrun::console {
namespace {

using Status = DecodedKey::Status;

// The braces build a string of exactly two bytes, a zero and the scan code. A literal such as
// "\0H" passed as const char* would end at the zero and come out empty. ext(0x48) is the bytes 00
// 48.
std::string ext(int scan_code) { return std::string{'\0', char(scan_code)}; }
// The count of 1 keeps the result one byte long whatever the code. Codes above 127 may turn
// negative as char, but they still compare equal to the same byte from the decoder.
std::string chr(int code) { return std::string(1, char(code)); }

struct Case {
  const char* what;
  std::string input;
  // Empty when the bytes are used up without giving a key; two bytes, zero first, for an extended
  // key.
  std::string keys;  // as read_key hands them out
  // Can be less than the input's size: "ab" gives "a" and consumes 1, which leaves "b" for the
  // next call.
  size_t consumed;
};

// Test names show what the case is about.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// A whole sequence arrives at once: one key, every byte of it consumed.
class WholeSequence : public ::testing::TestWithParam<Case> {};

// The true argument says more bytes may still come, so a row belongs here only if its key is
// certain even then. A lone Escape is not, and is tested in PartialSequence instead.
TEST_P(WholeSequence, DecodesToPcKey) {
  const Case& c = GetParam();
  DecodedKey key = decode_key(c.input, true);
  EXPECT_EQ(key.status, Status::done);
  EXPECT_EQ(key.keys, c.keys);
  EXPECT_EQ(key.consumed, c.consumed);
}

// Some literals are split because a hex escape takes in every hex digit after it: "\x80a" would be
// read as one oversized escape. The Ctrl-@ input is built with a count because a plain "\0" would
// give an empty string. In the malformed rows, a lead byte followed by a letter consumes 1, so the
// letter survives as the next key, while the overlong form loses both its bytes.
const Case kCharacters[] = {
    {"letter", "a", "a", 1},
    {"digit", "1", "1", 1},
    {"percent", "%", "%", 1},
    {"Enter is CR", "\r", chr(13), 1},
    {"LF stays LF", "\n", chr(10), 1},
    {"Backspace sends DEL", "\x7f", chr(8), 1},
    {"Ctrl-H is Backspace too", "\b", chr(8), 1},
    {"Tab", "\t", chr(9), 1},
    {"Ctrl-A", "\x01", chr(1), 1},
    {"Ctrl-C as a byte", "\x03", chr(3), 1},
    {"Ctrl-@ is the BIOS keyboard's 0 then 3", std::string(1, '\0'), ext(0x03), 1},
    {"e acute", "\xc3\xa9", chr(0x82), 2},
    {"a grave", "\xc3\xa0", chr(0x85), 2},
    {"c cedilla", "\xc3\xa7", chr(0x87), 2},
    {"capital E acute", "\xc3\x89", chr(0x90), 2},
    {"box line", "\xe2\x95\x90", chr(0xCD), 3},
    {"only the first key of several", "ab", "a", 1},
    {"euro sign: not in the code page", "\xe2\x82\xac", "", 3},
    {"emoji: not in the code page", "\xf0\x9f\x98\x80", "", 4},
    {"stray continuation byte",
     "\x80"
     "a",
     "", 1},
    {"lead byte cut by a letter",
     "\xc3"
     "a",
     "", 1},
    {"overlong slash", "\xc0\xaf", "", 2},
};
// The tables of Case share the WholeSequence suite, so each needs its own prefix here to keep the
// test names apart.
INSTANTIATE_TEST_SUITE_P(Characters, WholeSequence, ::testing::ValuesIn(kCharacters));

// The number after the semicolon is 1 plus the modifier bits: Shift 1, Alt 2, Ctrl 4. So 7 means
// Ctrl+Alt, and the row expects Ctrl+Up's 0x8D: Ctrl wins over Alt. Shift alone leaves the plain
// scan code, and Ctrl+Shift gives the Ctrl one. The rxvt rows carry the modifier in the last byte
// instead: ^ for Ctrl, $ for Shift, @ for both.
const Case kCursorKeys[] = {
    {"Up", "\x1b[A", ext(0x48), 3},
    {"Down", "\x1b[B", ext(0x50), 3},
    {"Right", "\x1b[C", ext(0x4D), 3},
    {"Left", "\x1b[D", ext(0x4B), 3},
    {"Up, application mode", "\x1bOA", ext(0x48), 3},
    {"Left, application mode", "\x1bOD", ext(0x4B), 3},
    {"Home, xterm", "\x1b[H", ext(0x47), 3},
    {"End, xterm", "\x1b[F", ext(0x4F), 3},
    {"Home, application mode", "\x1bOH", ext(0x47), 3},
    {"End, application mode", "\x1bOF", ext(0x4F), 3},
    {"Home, tmux and Linux", "\x1b[1~", ext(0x47), 4},
    {"End, tmux and Linux", "\x1b[4~", ext(0x4F), 4},
    {"Home, rxvt", "\x1b[7~", ext(0x47), 4},
    {"End, rxvt", "\x1b[8~", ext(0x4F), 4},
    {"Insert", "\x1b[2~", ext(0x52), 4},
    {"Delete", "\x1b[3~", ext(0x53), 4},
    {"PgUp", "\x1b[5~", ext(0x49), 4},
    {"PgDn", "\x1b[6~", ext(0x51), 4},
    {"Shift+Tab", "\x1b[Z", ext(0x0F), 3},
    {"Ctrl+Up", "\x1b[1;5A", ext(0x8D), 6},
    {"Ctrl+Down", "\x1b[1;5B", ext(0x91), 6},
    {"Ctrl+Left", "\x1b[1;5D", ext(0x73), 6},
    {"Ctrl+Right", "\x1b[1;5C", ext(0x74), 6},
    {"Alt+Up", "\x1b[1;3A", ext(0x98), 6},
    {"Alt+Down", "\x1b[1;3B", ext(0xA0), 6},
    {"Alt+Left", "\x1b[1;3D", ext(0x9B), 6},
    {"Alt+Right", "\x1b[1;3C", ext(0x9D), 6},
    {"Shift+Up is Up", "\x1b[1;2A", ext(0x48), 6},
    {"Ctrl+Shift+Left is Ctrl+Left", "\x1b[1;6D", ext(0x73), 6},
    {"Ctrl+Alt+Up is Ctrl+Up", "\x1b[1;7A", ext(0x8D), 6},
    {"Ctrl+Home", "\x1b[1;5H", ext(0x77), 6},
    {"Ctrl+End", "\x1b[1;5F", ext(0x75), 6},
    {"Alt+Home", "\x1b[1;3H", ext(0x97), 6},
    {"Alt+End", "\x1b[1;3F", ext(0x9F), 6},
    {"Ctrl+Insert", "\x1b[2;5~", ext(0x92), 6},
    {"Ctrl+Delete", "\x1b[3;5~", ext(0x93), 6},
    {"Alt+Insert", "\x1b[2;3~", ext(0xA2), 6},
    {"Alt+Delete", "\x1b[3;3~", ext(0xA3), 6},
    {"Ctrl+PgUp", "\x1b[5;5~", ext(0x84), 6},
    {"Ctrl+PgDn", "\x1b[6;5~", ext(0x76), 6},
    {"Alt+PgUp", "\x1b[5;3~", ext(0x99), 6},
    {"Alt+PgDn", "\x1b[6;3~", ext(0xA1), 6},
    {"Ctrl+Home, rxvt", "\x1b[7^", ext(0x77), 4},
    {"Ctrl+Delete, rxvt", "\x1b[3^", ext(0x93), 4},
    {"Shift+Insert, rxvt", "\x1b[2$", ext(0x52), 4},
    {"Ctrl+Shift+PgUp, rxvt", "\x1b[5@", ext(0x84), 4},
    {"Shift+Up, rxvt", "\x1b[a", ext(0x48), 3},
    {"Ctrl+Left, rxvt", "\x1bOd", ext(0x73), 3},
    {"Ctrl+Up, rxvt", "\x1bOa", ext(0x8D), 3},
};
INSTANTIATE_TEST_SUITE_P(CursorKeys, WholeSequence, ::testing::ValuesIn(kCursorKeys));

// Neither side runs without gaps, so one offset can't map them all: the numbers skip 16 and 22,
// and the scan codes jump from 0x44 for F10 to 0x85 for F11. Unlike on the cursor keys, Shift
// matters here: F1 is 0x3B, but Shift+F1 is 0x54.
const Case kFunctionKeys[] = {
    {"F1", "\x1bOP", ext(0x3B), 3},
    {"F2", "\x1bOQ", ext(0x3C), 3},
    {"F3", "\x1bOR", ext(0x3D), 3},
    {"F4", "\x1bOS", ext(0x3E), 3},
    {"F5", "\x1b[15~", ext(0x3F), 5},
    {"F6", "\x1b[17~", ext(0x40), 5},
    {"F7", "\x1b[18~", ext(0x41), 5},
    {"F8", "\x1b[19~", ext(0x42), 5},
    {"F9", "\x1b[20~", ext(0x43), 5},
    {"F10", "\x1b[21~", ext(0x44), 5},
    {"F11", "\x1b[23~", ext(0x85), 5},
    {"F12", "\x1b[24~", ext(0x86), 5},
    {"F1, rxvt", "\x1b[11~", ext(0x3B), 5},
    {"F4, rxvt", "\x1b[14~", ext(0x3E), 5},
    {"F1, Linux console", "\x1b[[A", ext(0x3B), 4},
    {"F3, Linux console", "\x1b[[C", ext(0x3D), 4},
    {"F5, Linux console", "\x1b[[E", ext(0x3F), 4},
    {"Shift+F1", "\x1b[1;2P", ext(0x54), 6},
    {"Ctrl+F1", "\x1b[1;5P", ext(0x5E), 6},
    {"Alt+F1", "\x1b[1;3P", ext(0x68), 6},
    {"Shift+F4", "\x1b[1;2S", ext(0x57), 6},
    {"Ctrl+F2, older xterm", "\x1bO5Q", ext(0x5F), 4},
    {"Shift+F5", "\x1b[15;2~", ext(0x58), 7},
    {"Ctrl+F5", "\x1b[15;5~", ext(0x62), 7},
    {"Alt+F10", "\x1b[21;3~", ext(0x71), 7},
    {"Shift+F10", "\x1b[21;2~", ext(0x5D), 7},
    {"Shift+F11", "\x1b[23;2~", ext(0x87), 7},
    {"Shift+F12", "\x1b[24;2~", ext(0x88), 7},
    {"Ctrl+F11", "\x1b[23;5~", ext(0x89), 7},
    {"Ctrl+F12", "\x1b[24;5~", ext(0x8A), 7},
    {"Alt+F11", "\x1b[23;3~", ext(0x8B), 7},
    {"Alt+F12", "\x1b[24;3~", ext(0x8C), 7},
};
INSTANTIATE_TEST_SUITE_P(FunctionKeys, WholeSequence, ::testing::ValuesIn(kFunctionKeys));

// Letter case makes no difference: Alt+N and Alt+Shift+N both give 0x31. When the byte after ESC
// forms no Alt key, as with Enter or a space, just the ESC is consumed and the other byte is
// decoded next. "\x1bO!" consumes 2, so the "!" stays in the input.
const Case kAltKeys[] = {
    {"Alt+N", "\x1bn", ext(0x31), 2},
    {"Alt+M", "\x1bm", ext(0x32), 2},
    {"Alt+Shift+N", "\x1bN", ext(0x31), 2},
    {"Alt+Q", "\x1bq", ext(0x10), 2},
    {"Alt+P", "\x1bp", ext(0x19), 2},
    {"Alt+A",
     "\x1b"
     "a",
     ext(0x1E), 2},
    {"Alt+L", "\x1bl", ext(0x26), 2},
    {"Alt+Z", "\x1bz", ext(0x2C), 2},
    {"Alt+O then a non-key", "\x1bO!", ext(0x18), 2},
    {"Alt+1",
     "\x1b"
     "1",
     ext(0x78), 2},
    {"Alt+9",
     "\x1b"
     "9",
     ext(0x80), 2},
    {"Alt+0",
     "\x1b"
     "0",
     ext(0x81), 2},
    {"Escape, then Escape", "\x1b\x1b", chr(27), 1},
    {"Escape, then Enter", "\x1b\r", chr(27), 1},
    {"Escape, then a space", "\x1b ", chr(27), 1},
    {"Escape, then e acute", "\x1b\xc3\xa9", chr(27), 1},
};
INSTANTIATE_TEST_SUITE_P(AltKeys, WholeSequence, ::testing::ValuesIn(kAltKeys));

// Sequences no BIOS key has: dropped whole, so none of their bytes turns up
// in the field.
const Case kDropped[] = {
    {"pasted text marker", "\x1b[200~", "", 6},   {"unknown number", "\x1b[99~", "", 5},
    {"unknown final", "\x1b[1;5X", "", 6},        {"focus in", "\x1b[I", "", 3},
    {"private parameters", "\x1b[?1;2c", "", 7},  {"Linux console, not F1-F5", "\x1b[[Z", "", 4},
    {"cut by a control byte", "\x1b[1\r", "", 3},
};
// In the row cut by a control byte, 3 of the 4 bytes are consumed: the carriage return is not part
// of the dropped sequence and still counts as Enter.
INSTANTIATE_TEST_SUITE_P(Dropped, WholeSequence, ::testing::ValuesIn(kDropped));

// Part of a key so far: the decoder asks for more while more may come, and
// gives what the bytes are by themselves once nothing more will.
struct PartialCase {
  const char* what;
  std::string input;
  std::string keys_when_final;
  // Whatever is not consumed is decoded again as ordinary input: "\x1b[1" gives Escape and
  // consumes 1, leaving "[1" as text.
  size_t consumed_when_final;
};

// Test names show what the case is about.
void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.what; }

class PartialSequence : public ::testing::TestWithParam<PartialCase> {};

// While waiting, consumed must be 0, so that the caller keeps the bytes and can try again with
// more appended. Just the flag differs between the two calls.
TEST_P(PartialSequence, WaitsThenGivesWhatItHas) {
  const PartialCase& c = GetParam();
  DecodedKey waiting = decode_key(c.input, true);
  EXPECT_EQ(waiting.status, Status::need_more);
  EXPECT_EQ(waiting.consumed, 0u);
  DecodedKey final = decode_key(c.input, false);
  EXPECT_EQ(final.status, Status::done);
  EXPECT_EQ(final.keys, c.keys_when_final);
  EXPECT_EQ(final.consumed, c.consumed_when_final);
}

// ESC O is both Alt+O and the start of a longer sequence, so it waits first and becomes Alt+O, 2
// bytes, when nothing follows. With a modifier digit after it, the result is a plain Escape of 1
// byte. Unfinished UTF-8 gives no key, but its bytes are consumed.
const PartialCase kPartials[] = {
    {"lone Escape", "\x1b", chr(27), 1},
    {"CSI introducer", "\x1b[", chr(27), 1},
    {"CSI with a parameter", "\x1b[1", chr(27), 1},
    {"CSI with a modifier", "\x1b[1;5", chr(27), 1},
    {"Linux console introducer", "\x1b[[", chr(27), 1},
    {"ESC O is Alt+O when alone", "\x1bO", ext(0x18), 2},
    {"SS3 with a modifier", "\x1bO5", chr(27), 1},
    {"half of e acute", "\xc3", "", 1},
    {"two thirds of a box line", "\xe2\x95", "", 2},
};
INSTANTIATE_TEST_SUITE_P(Partial, PartialSequence, ::testing::ValuesIn(kPartials));

// The input is 42 bytes long. The bounds ask for a cut after the introducer and before the end,
// without fixing the exact limit. Waiting instead would let such input hold up every later key.
TEST(KeyDecoder, SequencesThatNeverEndAreDroppedNotAwaited) {
  std::string endless = "\x1b[" + std::string(40, '1');
  DecodedKey key = decode_key(endless, true);
  EXPECT_EQ(key.status, Status::done);
  EXPECT_EQ(key.keys, "");
  EXPECT_GT(key.consumed, 2u);
  EXPECT_LT(key.consumed, endless.size());
}

TEST(KeyDecoder, KeysInARowDecodeOneAfterAnother) {
  std::string input =
      "\x1b[A"
      "x"
      "\x1bn"
      "\xc3\xa9"
      "\x7f"
      "\r";
  std::string keys;
  while (!input.empty()) {
    DecodedKey key = decode_key(input, true);
    // This has to be an ASSERT: need_more consumes 0 bytes, so the erase would remove nothing and
    // the loop would never end.
    ASSERT_EQ(key.status, Status::done) << "stuck at " << input.size() << " bytes";
    keys += key.keys;
    input.erase(0, key.consumed);
  }
  // Ten input bytes become six keys in eight bytes, as the two extended keys take two bytes each.
  EXPECT_EQ(keys, ext(0x48) + "x" + ext(0x31) + chr(0x82) + chr(8) + chr(13));
}

}  // namespace
}  // namespace haldrun::console

// The payload container, the command loop and OP_MESSAGE.
#include <gtest/gtest.h>

#include "engine/run/commands.h"
#include "engine/run/payload.h"
#include "engine/common/report.h"
#include "engine/common/texts.h"
#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

// Written last by a run that reaches OP_END; a run that aborts stops without it.
const std::string kKeyPrompt = "\nAppuyer sur une touche pour continuer";

// Appends the eight trailer bytes, cmdlen then datalen, both little-endian. The lengths are taken
// as given and need not match the body, which lets the tests build trailers that PayloadWriter
// would not be asked for.
std::vector<uint8_t> with_trailer(std::vector<uint8_t> body, uint32_t cmdlen, uint32_t datalen) {
  uint8_t t[8];
  encode_u32le(t, cmdlen);
  encode_u32le(t + 4, datalen);
  body.insert(body.end(), t, t + 8);
  return body;
}

class ContainerTest : public EngineTest {};

TEST_F(ContainerTest, EmptyCommandStreamWritesTheKeyPromptAndWaits) {
  PayloadWriter p;
  p.end();
  RunResult r = run(p);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kKeyPrompt);
  EXPECT_EQ(r.err, "");
  // A run that reaches its end waits for one key; the aborted run in
  // UnknownOpcodesEndTheRunAfterEarlierCommands expects none.
  EXPECT_EQ(r.keys, 1);
}

TEST_F(ContainerTest, ProgramImageInFrontIsNeverRead) {
  PayloadWriter p;
  p.message("hello");
  p.end();
  std::vector<uint8_t> file(5000, 0x07);  // stands for the executable image
  auto payload = p.payload();
  // The payload is located from the end of the file through its trailer, so the length of what
  // stands in front does not matter.
  file.insert(file.end(), payload.begin(), payload.end());
  RunResult r = run_bytes(file);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "hello" + kKeyPrompt);
}

TEST_F(ContainerTest, CmdlenZeroStopsOnTheTrailersFirstByte) {
  // The two body bytes are all data, so the command stream begins at the trailer itself. Its first
  // byte is the low byte of cmdlen, 0, which is OP_END, and the run ends as a success.
  RunResult r = run_bytes(with_trailer({'x', 'y'}, 0, 2));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kKeyPrompt);
}

TEST_F(ContainerTest, TrailerThatDoesNotFitIsAReadErrorBeforeAnyCommand) {
  // In the last case 0xFFFFFFF8 plus the 8 trailer bytes is 0 in 32 bits, so a sum kept in 32 bits
  // would seem to fit the file. The lengths have to be compared in a wider type or by subtraction.
  const std::vector<uint8_t> files[] = {
      {},                                   // no trailer at all
      {1, 0, 0},                            // shorter than a trailer
      with_trailer({1, 0}, 3, 0),           // cmdlen past the front
      with_trailer({1, 0}, 1, 0xFFFFFFFF),  // datalen past the front
      with_trailer({}, 0xFFFFFFF8, 0),      // lengths that wrap in 32 bits
  };
  for (const auto& file : files) {
    RunResult r = run_bytes(file);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "read error on patch file\n");
    // Not even the key prompt appears, since the trailer is checked before the command loop
    // starts.
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(ContainerTest, MissingPayloadFileCannotBeOpened) {
  RecordingIO io;
  EXPECT_EQ(execute_payload(io, "C:\\AVELIN\\", dir_ + "/absent.bin"), 255);
  EXPECT_EQ(io.err, "couldn't open " + dir_ + "/absent.bin\n");
}

TEST_F(ContainerTest, UnknownOpcodesEndTheRunAfterEarlierCommands) {
  for (uint8_t op : {uint8_t(32), uint8_t(255)}) {
    PayloadWriter p;
    p.message("before ");
    p.raw_opcode(op);
    p.message("after");
    p.end();
    RunResult r = run(p);
    EXPECT_EQ(r.exit_code, 255);
    // Output of earlier commands stays; the message after the unknown opcode is never reached.
    EXPECT_EQ(r.out, "before ");
    EXPECT_EQ(r.err, "unknown patch command\n");
    EXPECT_EQ(r.keys, 0);
  }
}

TEST_F(ContainerTest, BytesAfterEndAreNeverRead) {
  PayloadWriter p;
  p.end();
  // Were this byte run as a command, it would end the run with 255 as an unknown opcode.
  p.raw_opcode(255);
  p.raw_opcode(OP_MESSAGE);
  EXPECT_EQ(run(p).exit_code, 0);
}

TEST_F(ContainerTest, OperandsRunOnIntoTheCommandStream) {
  // The string's bytes lie in the data stream without their NUL: the read
  // goes on into the command stream (0x01, then the 0x00 of OP_END).
  PayloadWriter p;
  // The data stream lies directly before the commands, so the file begins 48 69 01 00 00. The
  // string takes 48 69 01 and ends at the first 00.
  p.raw_data(bytes_of("Hi"));
  p.raw_opcode(OP_MESSAGE);
  p.raw_opcode(OP_END);
  p.raw_opcode(OP_END);
  RunResult r = run(p);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Hi\x01" + kKeyPrompt);
}

TEST_F(ContainerTest, ReadingPastThePhysicalEndIsAReadError) {
  PayloadWriter p;
  p.open_target("PART.$$$", 0);
  // Written raw to give a length without its bytes: FF FF asks for 259 + 65535 = 65794 bytes, far
  // more than the three data bytes, the commands and the trailer together.
  p.raw_opcode(OP_ADD_LONG);
  p.raw_u8(0xFF);
  p.raw_u8(0xFF);
  p.raw_data(bytes_of("abc"));
  p.end();
  RunResult r = run(p);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "read error on patch file\n");
  // The bytes read so far stay in the partly written target.
  EXPECT_EQ(read_file(game("PART.$$$")).substr(0, 3), "abc");
}

TEST_F(ContainerTest, StringsUpTo127Bytes) {
  PayloadWriter ok;
  ok.message(std::string(127, 'm'));
  ok.end();
  EXPECT_EQ(run(ok).out, std::string(127, 'm') + kKeyPrompt);

  PayloadWriter too_long;
  // The limit counts the bytes before the NUL: 127 pass, and 128 end the run with an error of
  // their own.
  too_long.raw_opcode(OP_MESSAGE);
  too_long.raw_string(std::string(128, 'm'));
  too_long.end();
  RunResult r = run(too_long);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "string too long in patch file\n");
}

// Calls the read functions directly on a RunState, without the command loop, so a failure arrives
// as a PatchAbort and not as an exit code.
class ReaderTest : public EngineTest {
 protected:
  RecordingIO io;
  // Built from io, which therefore has to be declared before it.
  RunState state{io, "C:\\AVELIN\\"};

  void open(const PayloadWriter& p) {
    write_file("payload.bin", p.payload());
    open_payload(state, "payload.bin");
  }
  // Returns the text of the abort that the step raised, or a fixed text if it raised none. It
  // takes a plain function pointer, so a lambda passed here cannot capture.
  std::string abort_text(void (*step)(RunState&)) {
    try {
      step(state);
    } catch (const PatchAbort& a) {
      return a.text;
    }
    return "(no abort)";
  }
};

TEST_F(ReaderTest, PrimitivesAndTheirByteOrders) {
  PayloadWriter p;
  // Two big-endian pairs, 01 02 = 258 and 02 01 = 513, then 89 C3 01 00 in little-endian order,
  // 0x0001C389 = 115593, and a single byte.
  p.raw_data({{0x01, 0x02, 0x02, 0x01, 0x89, 0xC3, 0x01, 0x00, 0xFE}});
  p.end();
  open(p);
  EXPECT_EQ(read_u16be(state), 258u);
  EXPECT_EQ(read_u16be(state), 513u);
  EXPECT_EQ(read_u32le(state), 115593u);
  EXPECT_EQ(read_u8(state), 0xFEu);
}

TEST_F(ReaderTest, EachStringIsAValueOfItsOwn) {
  PayloadWriter p;
  p.raw_string("first");
  p.raw_string("second");
  p.raw_string("");
  p.end();
  open(p);
  std::string first = read_string(state);
  std::string second = read_string(state);
  std::string third = read_string(state);
  EXPECT_EQ(first, "first");  // later reads leave it as it was
  EXPECT_EQ(second, "second");
  EXPECT_EQ(third, "");
}

TEST_F(ReaderTest, OpenAndCloseAreRefusedInTheWrongState) {
  PayloadWriter p;
  p.end();
  open(p);
  // The order of the calls matters: the payload is still open here, the close below succeeds once,
  // and the second close and the read then meet a closed file.
  EXPECT_EQ(abort_text([](RunState& s) { open_payload(s, "payload.bin"); }), "failed to close previous patchfile");
  close_payload(state);
  EXPECT_EQ(abort_text(close_payload), "patch file not open");
  EXPECT_EQ(abort_text([](RunState& s) { read_u8(s); }), "read from unopened patch file");
}

class MessageTest : public EngineTest {};

TEST_F(MessageTest, CreationRule) {
  struct Case {
    std::string message;
    std::string shown;
  };
  const std::string label = texts::kCreationLabel;  // "création en cours"
  // A message starting with the 8 bytes of "création", é being 0x82, is shown as the label, the
  // game directory and whatever follows the first space. Other messages pass unchanged, the
  // English "creating" among them. The literals are split after \x82 because the letter a would be
  // read as another hex digit.
  const Case cases[] = {
      {"creating MAPS\\LEVEL1.DAT ... ", "creating MAPS\\LEVEL1.DAT ... "},
      {"cr\x82"
       "ation FILE.DAT ... ",
       label + " C:\\AVELIN\\FILE.DAT ... "},
      {"cr\x82"
       "ationXYZ",
       label + " C:\\AVELIN\\"},  // no space: nothing follows
      {"cr\x82"
       "atio",
       "cr\x82"
       "atio"},                                    // shorter than 8 bytes
      {"100% done %s %d\n", "100% done %s %d\n"},  // written as it stands
      {"Heading\n\n", "Heading\n\n"},
  };
  for (const Case& c : cases) {
    PayloadWriter p;
    p.message(c.message);
    p.end();
    EXPECT_EQ(run(p).out, c.shown + kKeyPrompt) << c.message;
  }
}

}  // namespace
}  // namespace haldrun::testing

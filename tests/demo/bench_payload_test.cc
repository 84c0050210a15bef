// The apply benchmark's payload: the shipped payload's shape and opcode mix
// at full size, and, at smaller scales, a run through haldrun-pack apply
// that leaves exactly the expected files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/apply_plan.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using namespace haldrun;

// Moves come in two encodings, the plain seek opcodes and the Skip and Back families; both must
// count here, since the mix test lets only moves exceed their shipped number.
bool is_move(uint8_t op) {
  return op == OP_SEEK_FORWARD || op == OP_SEEK_BACK ||
         (is_family_opcode(op) && (family_of(op) == Family::Skip || family_of(op) == Family::Back));
}

TEST(BenchPayload, FullSizeHasTheShippedShapeAndMix) {
  BenchPayload p = make_bench_payload(2);
  ASSERT_EQ(p.files.size(), 18u);
  size_t updated = 0, largest_updated = 0, largest_created = 0;
  for (const BenchFile& f : p.files) {
    if (!f.created()) ++updated;
    // The reference picks which maximum this file competes for, so created and updated files never
    // mix.
    size_t& largest = f.created() ? largest_created : largest_updated;
    largest = std::max(largest, f.new_bytes.size());
  }
  EXPECT_EQ(updated, 4u);
  EXPECT_EQ(largest_updated, kLargestUpdated);
  EXPECT_EQ(largest_created, kLargestCreated);

  // One counter for each value of a byte, so any opcode can index it without a range check.
  std::array<size_t, 256> uses{};
  for (uint8_t op : p.writer.commands()) ++uses[op];
  size_t beyond = 0;
  for (const OpcodeUse& use : kShippedMix) {
    SCOPED_TRACE(kOpcodeInfo[use.opcode].name);
    if (is_move(use.opcode)) {  // recentring moves may add a few
      // Fatal, because the unsigned subtraction below would wrap to a huge number if there were
      // fewer moves than shipped.
      ASSERT_GE(uses[use.opcode], use.uses);
      beyond += uses[use.opcode] - use.uses;
    } else {
      EXPECT_EQ(uses[use.opcode], use.uses);
    }
  }
  // An upper bound, not an equality: beyond sums only the move opcodes that kShippedMix lists.
  EXPECT_LE(beyond, p.extra_commands);
  EXPECT_LT(p.extra_commands, 100u);
  // 1 heading, 1 find, 4 checks, 1 space check, 4 x 5 around updates, 14 x 4 around creations.
  EXPECT_EQ(uses[OP_MESSAGE] + uses[OP_FIND_SOURCE] + uses[OP_CHECK_SOURCE] + uses[OP_NEED_SPACE] +
                uses[OP_OPEN_TARGET] + uses[OP_OPEN_SOURCE] + uses[OP_CLOSE_SOURCE] + uses[OP_CLOSE_TARGET] +
                uses[OP_INSTALL],
            83u);
  // One end command in all, and it is the last: together these two checks rule out a stream that
  // stops early.
  EXPECT_EQ(uses[OP_END], 1u);
  EXPECT_EQ(p.writer.commands().back(), OP_END);
  EXPECT_NEAR(double(p.writer.data().size()), double(kDataStreamTarget), 200000.0);
}

// A directory of its own for one test, deleted with its contents when the test leaves scope, also
// after a fatal assertion. An empty dir means that it could not be made, and the destructor then
// deletes nothing.
struct Scratch {
  Scratch() {
    dir = (fs::temp_directory_path() / "bench-payload-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, hence the writable data().
    if (!mkdtemp(dir.data())) dir.clear();
  }
  ~Scratch() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
  std::string dir;
};

// Gives the command's exit code, 0 to 255, or -1 if the shell did not exit normally; -1 can match
// neither the 0 nor the 255 the test expects.
int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a
// mismatch with its expected bytes.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Size and checksum stand for the content in failure messages, which would otherwise print whole
// files.
FileStamp stamp_of(const std::string& bytes) {
  return {uint32_t(bytes.size()), crc_extend(0, bytes.data(), bytes.size())};
}

class BenchPayloadApply : public ::testing::TestWithParam<int> {};

TEST_P(BenchPayloadApply, LeavesTheExpectedFilesThenRefusesASecondRun) {
  Scratch scratch;
  ASSERT_FALSE(scratch.dir.empty());
  fs::path root(scratch.dir);
  ASSERT_EQ(run(std::string(BENCH_APPLY_PAYLOAD) + " --scale " + std::to_string(GetParam()) + " " + scratch.dir +
                "/in >/dev/null"),
            0);
  // The update runs on a copy, which leaves the generated input as it was; the second run below
  // then starts from what the first one left in game.
  fs::copy(root / "in/old", root / "game", fs::copy_options::recursive);
  // The command changes directory first, so the payload, the target and the output files are all
  // named relative to game.
  std::string apply = "cd " + (root / "game").string() + " && " + HALDRUN_PACK + " apply ../in/payload.bin AVELIN";
  ASSERT_EQ(run(apply + " >../out.txt 2>../err.txt"), 0) << slurp(root / "err.txt");

  std::ifstream outputs(root / "in/outputs.txt");
  size_t checked = 0;
  for (std::string name; std::getline(outputs, name); ++checked) {
    std::string expected = slurp(root / "in/expected/AVELIN" / name);
    std::string got = slurp(root / "game/AVELIN" / name);
    EXPECT_EQ(stamp_of(got), stamp_of(expected)) << name;
    // The full comparison decides; EXPECT_TRUE keeps the bytes themselves out of the message.
    EXPECT_TRUE(got == expected) << name;
  }
  // Without this count, a missing or empty outputs.txt would skip the loop and let the test pass
  // with nothing compared.
  EXPECT_EQ(checked, 18u);
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "game/AVELIN")) files += entry.is_regular_file();
  EXPECT_EQ(files, 18u) << "no temporary file is left behind";

  // The same command on the tree just updated must fail, and for the stated reason, not merely
  // with a bad exit code.
  EXPECT_EQ(run(apply + " >../out2.txt 2>../err2.txt"), 255);
  EXPECT_NE(slurp(root / "err2.txt").find("fichier déjà mis à jour"), std::string::npos) << slurp(root / "err2.txt");
}

INSTANTIATE_TEST_SUITE_P(Scales, BenchPayloadApply, ::testing::Values(16, 64, 250));

}  // namespace
}  // namespace bench

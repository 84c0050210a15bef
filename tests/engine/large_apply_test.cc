// A large old file's copies are made by the copy crew's threads, and a
// target that claims a large length is written through a thread of its
// own: a payload of every kind of edit, jumping all over the old file, with
// runs of long copies that outgrow the target's buffer, comes out byte for
// byte whichever threads run.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

constexpr size_t kOldSize = 24 << 20;      // past the size the crew starts at
constexpr size_t kCommands = 1200 * 1000;  // past the run of commands it needs at hand

std::string random_bytes(std::mt19937_64& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(random());
  return bytes;
}

std::span<const uint8_t> as_span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Mostly short copies from anywhere and short literals, added and
// replacing; now and then a copy of up to 40 kB, and rarely one of up to
// 3 MiB, longer than the target's buffer.
std::string write_edits(std::mt19937_64& random, const std::string& old, PayloadWriter& p) {
  std::string out;
  uint64_t position = 0;
  while (p.commands().size() < kCommands) {
    uint64_t kind = random() % 8, rare = random() % 100000;
    uint64_t n = rare < 2 ? 1 + random() % (3 << 20) : rare < 100 ? 1 + random() % 40000 : 1 + random() % 32;
    if (kind < 6) {
      uint64_t from = random() % 4 == 0 && position < old.size() ? position : random() % old.size();
      n = std::min<uint64_t>(n, old.size() - from);
      p.move(int64_t(from) - int64_t(position));
      p.copy(n);
      out.append(old, from, n);
      position = from + n;
    } else {
      std::string literals = random_bytes(random, n);
      kind == 6 ? p.add(as_span(literals)) : p.replace(as_span(literals));
      out += literals;
      if (kind == 7) position = position + n;
    }
  }
  return out;
}

TEST_F(EngineTest, LargeFilesComeOutByteForByteThroughTheThreads) {
  std::mt19937_64 random(2024);
  std::string old = random_bytes(random, kOldSize);
  write_file(game("OLD.DAT"), old);
  PayloadWriter edits;
  std::string expected = write_edits(random, old, edits);
  for (uint32_t claimed : {0u, uint32_t(expected.size())}) {
    PayloadWriter p;
    p.open_target("NEW.$$$", claimed);
    p.open_source("OLD.DAT");
    p.append(edits);
    p.close_source();
    p.close_target(stamp_of(expected));
    p.end();
    RunResult r = run(p);
    ASSERT_EQ(r.exit_code, 0) << "claimed " << claimed << ": " << r.err;
    EXPECT_TRUE(read_file(game("NEW.$$$")) == expected) << "claimed " << claimed;
  }
}

}  // namespace
}  // namespace haldrun::testing

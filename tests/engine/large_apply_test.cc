// A large old file's copies are made by the copy crew's threads, and a
// target that claims a large length is written through a thread of its
// own: a payload of every kind of edit, jumping all over the old file, with
// runs of long copies that outgrow the target's buffer, comes out byte for
// byte whichever threads run; and a command that the crew's jobs cannot
// take, wherever it falls among them, ends the run or is handled exactly as
// on one thread.
#include <gtest/gtest.h>

#include <functional>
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

// A system that starts no thread, or only the first few, gives the same
// bytes: the crew's copies, the writes and the old file's reads ahead are
// made on the run's own thread.
TEST_F(EngineTest, LargeFilesComeOutTheSameWhenThreadsAreRefused) {
  std::mt19937_64 random(2025);
  std::string old = random_bytes(random, kOldSize);
  write_file(game("OLD.DAT"), old);
  PayloadWriter p;
  p.open_target("NEW.$$$", uint32_t(kOldSize));  // a large claim: a thread to write
  p.open_source("OLD.DAT");
  std::string expected = write_edits(random, old, p);
  p.close_source();
  p.close_target(stamp_of(expected));
  p.end();
  for (int allowed : {0, 1, 2}) {
    ThreadsRefused refusing(allowed);
    RunResult r = run(p);
    ASSERT_EQ(r.exit_code, 0) << allowed << " allowed: " << r.err;
    EXPECT_TRUE(read_file(game("NEW.$$$")) == expected) << allowed << " allowed";
    EXPECT_GT(refusing.refused.load(), 0) << allowed << " allowed";
  }
}

// One byte a command, so that a command's place is the target's bytes
// before it: the crew cuts its jobs at 64 KiB of the target, so 65535 is
// the first job's last command and 65536 the second's first.
constexpr size_t kCrewOldSize = 5 << 20;     // past the size the crew starts at
constexpr size_t kOneByteCommands = 1100000;  // past the run of commands it needs at hand

struct Stop {
  const char* what;
  // Writes the command the loop leaves to its handler, and what it adds to
  // the target, from the source at position.
  std::function<void(PayloadWriter&, std::string&, const std::string& source, uint64_t position)> write;
  int exit_code;
  const char* out;  // the message's line, for the one that shows one
  const char* err;
};

TEST_F(EngineTest, ACommandTheCrewCannotTakeIsLeftToItsHandlerWhereverItFalls) {
  std::mt19937_64 random(12);
  std::string old = random_bytes(random, kCrewOldSize);
  write_file(game("OLD.DAT"), old);
  const Stop stops[] = {
      {"a copy past the old file's end",
       [](PayloadWriter& p, std::string& out, const std::string& source, uint64_t position) {
         p.move(int64_t(source.size()) - 1 - int64_t(position));
         p.copy(2);  // its last byte, then 0xFF; the position stops at the end
         out += source.back();
         out += '\xFF';
         p.move(int64_t(position) - int64_t(source.size()));
       },
       0, "", ""},
      {"a message among the edits",
       [](PayloadWriter& p, std::string&, const std::string&, uint64_t) { p.message("AU MILIEU\n"); }, 0,
       "AU MILIEU\n", ""},
      {"an unknown opcode", [](PayloadWriter& p, std::string&, const std::string&, uint64_t) { p.raw_opcode(32); },
       255, "", "unknown patch command\n"},
      {"a copy once the source is closed",
       [](PayloadWriter& p, std::string&, const std::string&, uint64_t) {
         p.close_source();
         p.copy(1);
       },
       255, "", "source not open\n"},
  };
  // The commands before each place and from it on, copying from the old
  // file in turn and adding between.
  constexpr size_t kPlaces[] = {0, 65535, 65536, 400001};
  struct Part {
    PayloadWriter edits;
    std::string bytes;
  };
  std::vector<Part> parts(std::size(kPlaces) + 1);
  std::vector<uint64_t> positions;
  uint64_t position = 0;
  for (size_t i = 0, part = 0; i < kOneByteCommands; ++i) {
    while (part < std::size(kPlaces) && i == kPlaces[part]) {
      positions.push_back(position);
      ++part;
    }
    if (i % 2) {
      parts[part].edits.copy(1);
      parts[part].bytes += old[position++];
    } else {
      uint8_t literal = uint8_t(i * 7);
      parts[part].edits.add({&literal, 1});
      parts[part].bytes += char(literal);
    }
  }
  for (const Stop& stop : stops) {
    for (size_t place = 0; place < std::size(kPlaces); ++place) {
      SCOPED_TRACE(std::string(stop.what) + " after " + std::to_string(kPlaces[place]) + " bytes");
      PayloadWriter p;
      p.open_target("NEW.$$$", 0);
      p.open_source("OLD.DAT");
      std::string expected;
      for (size_t part = 0; part < parts.size(); ++part) {
        if (part == place + 1) stop.write(p, expected, old, positions[place]);
        p.append(parts[part].edits);
        expected += parts[part].bytes;
      }
      p.close_source();
      p.close_target(stamp_of(expected));
      p.end();
      RunResult r = run(p);
      ASSERT_EQ(r.exit_code, stop.exit_code) << r.err;
      EXPECT_EQ(r.err, stop.err);
      if (*stop.out) {
        EXPECT_NE(r.out.find(stop.out), std::string::npos) << r.out;
      }
      // An ended run leaves what it wrote before the command.
      std::string made = read_file(game("NEW.$$$"));
      EXPECT_TRUE(made == (stop.exit_code == 0 ? expected : expected.substr(0, kPlaces[place]))) << made.size();
    }
  }
}

}  // namespace
}  // namespace haldrun::testing

// Writes the payload fuzzer's seed corpus: damaged containers, every opcode
// with and without its operands, operands at their extremes, and small
// valid runs against the scratch files of fuzz_entry.h. A file's name says
// the exit code its run must give ("exit0-", "exit255-"), or "any-" where
// that depends on the machine. Usage: make_fault_corpus DIR
//
// Neither stream is bounded by its length in the trailer: a read runs on
// into the next stream and the trailer, and only the end of the file is a
// read error. So a truncated command list usually ends at a 0 byte there.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "engine/files/file_stamp.h"
#include "engine/format/format.h"
#include "engine/format/payload_writer.h"

namespace haldrun {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string out_dir;

constexpr int kAny = -1;

void save(int exit_code, const std::string& name, const Bytes& bytes) {
  std::string prefix = exit_code == kAny ? "any-" : "exit" + std::to_string(exit_code) + "-";
  std::ofstream(fs::path(out_dir) / (prefix + name), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void save(int exit_code, const std::string& name, const std::function<void(PayloadWriter&)>& fill) {
  PayloadWriter p;
  fill(p);
  save(exit_code, name, p.payload());
}

Bytes le32(uint32_t a, uint32_t b) {
  return {uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24),
          uint8_t(b), uint8_t(b >> 8), uint8_t(b >> 16), uint8_t(b >> 24)};
}

FileStamp stamp(const std::string& s) { return {uint32_t(s.size()), crc_extend(0, s.data(), s.size())}; }

std::span<const uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A whole update of GAME.EXE (as fuzz_entry.cc writes it) and a created
// file in a new subdirectory.
Bytes valid_update() {
  std::string game(1000, '\0');
  for (size_t i = 0; i < game.size(); ++i) game[i] = char(i * 7 + i / 256);
  std::string fresh = "HALDRUN";
  std::string updated = game.substr(0, 300) + fresh + game.substr(700) + game.substr(0, 10);
  PayloadWriter p;
  p.message("HALDRUN\n");
  p.find_source("couldn't find files to patch", {"GAME.EXE", "A", "DATA\\LEVELS.DAT"});
  p.check_source("GAME.EXE", stamp(game), stamp(updated));
  p.need_space(4096);
  p.open_target("GAME.$$$", uint32_t(updated.size()));
  p.open_source("GAME.EXE");
  p.copy(300);
  p.replace(span_of(fresh));
  p.move(400 - int64_t(fresh.size()));
  p.copy(300);
  p.move(-1000);
  p.copy(10);
  p.close_source();
  p.close_target(stamp(updated));
  p.install("GAME.$$$", "GAME.EXE");
  p.message(
      "cr\x82"
      "ation NEW\\SUB\\NOTE.TXT ... ");
  p.open_target("NOTE.$$$", 5);
  p.add(span_of(std::string("note\n")));
  p.close_target(stamp("note\n"));
  p.install("NOTE.$$$", "NEW\\SUB\\NOTE.TXT");
  p.end();
  return p.payload();
}

void containers() {
  save(255, "empty", Bytes{});
  save(255, "trailer-short", Bytes{0, 0, 0, 0, 0, 0, 0});
  // No command stream: the first opcode read is the trailer's own 0 byte.
  save(0, "trailer-only", le32(0, 0));
  save(255, "trailer-cmdlen-huge", le32(0xFFFFFFFF, 0));
  save(255, "trailer-datalen-huge", le32(1, 0xFFFFFFFF));
  save(255, "trailer-both-max", le32(0xFFFFFFFF, 0xFFFFFFFF));
  save(255, "trailer-one-too-long", [] {
    Bytes b{OP_END};
    Bytes t = le32(2, 0);
    b.insert(b.end(), t.begin(), t.end());
    return b;
  }());
  Bytes valid = valid_update();
  save(0, "valid-update", valid);
  for (size_t cut : {size_t(1), size_t(9), valid.size() / 2, valid.size() - 9}) {
    save(255, "valid-update-head-cut-" + std::to_string(cut), Bytes(valid.begin() + long(cut), valid.end()));
    save(255, "valid-update-tail-cut-" + std::to_string(cut), Bytes(valid.begin(), valid.end() - long(cut)));
  }
  Bytes damaged = valid;
  damaged[damaged.size() - 8] ^= 0x01;  // cmdlen one off
  save(255, "valid-update-cmdlen-off", damaged);
  damaged = valid;
  damaged[damaged.size() - 4] ^= 0x02;  // datalen off
  save(255, "valid-update-datalen-off", damaged);
  damaged = valid;
  // One literal byte of the created file: its stamp no longer matches.
  std::string note = "note\n";
  damaged[size_t(std::search(valid.begin(), valid.end(), note.begin(), note.end()) - valid.begin())] ^= 0xFF;
  save(255, "valid-update-data-flipped", damaged);
}

void opcodes() {
  // Operands missing: some run on into the command stream and end at a 0.
  for (int op = 1; op < kOpcodeCount; ++op)
    save(kAny, "opcode-" + std::to_string(op) + "-no-operands", [op](PayloadWriter& p) { p.raw_opcode(uint8_t(op)); });
  for (int op : {32, 33, 64, 127, 128, 200, 254, 255})
    save(255, "opcode-" + std::to_string(op) + "-unknown", [op](PayloadWriter& p) {
      p.raw_opcode(uint8_t(op));
      p.end();
    });
  save(0, "commands-without-end", [](PayloadWriter& p) { p.message("no end"); });
}

void strings_and_states() {
  save(0, "string-unterminated", [](PayloadWriter& p) {
    p.raw_opcode(OP_MESSAGE);
    p.raw_data(span_of(std::string("no terminator")));
  });
  save(255, "string-128-bytes", [](PayloadWriter& p) {
    p.raw_opcode(OP_MESSAGE);
    p.raw_string(std::string(128, 'M'));
    p.end();
  });
  save(0, "string-127-bytes", [](PayloadWriter& p) {
    p.raw_opcode(OP_MESSAGE);
    p.raw_string(std::string(127, '%'));
    p.end();
  });
  save(255, "target-twice", [](PayloadWriter& p) {
    p.open_target("T.$$$", 0);
    p.open_target("T.$$$", 0);
    p.end();
  });
  save(255, "close-target-unopened", [](PayloadWriter& p) {
    p.close_target({0, 0});
    p.end();
  });
  save(255, "source-missing", [](PayloadWriter& p) {
    p.open_source("NOPE");
    p.end();
  });
  save(255, "close-source-unopened", [](PayloadWriter& p) {
    p.close_source();
    p.end();
  });
  save(255, "target-name-long", [](PayloadWriter& p) {
    p.open_target(std::string(127, 'N'), 0);
    p.add(span_of(std::string("x")));
    p.close_target({1, 0});
    p.end();
  });
  save(255, "find-source-four", [](PayloadWriter& p) {
    p.raw_opcode(OP_FIND_SOURCE);
    p.raw_string("missing");
    p.raw_u8(4);
    p.end();
  });
  save(255, "find-source-255-missing", [](PayloadWriter& p) {
    p.raw_opcode(OP_FIND_SOURCE);
    p.raw_string("%s%d%");
    p.raw_u8(255);
    p.raw_string("A");
    p.end();
  });
  save(0, "need-space-zero", [](PayloadWriter& p) {
    p.need_space(0);
    p.end();
  });
  save(kAny, "need-space-max", [](PayloadWriter& p) {
    p.need_space(0xFFFFFFFF);
    p.end();
  });
  save(255, "check-source-missing-file", [](PayloadWriter& p) {
    p.check_source("NOPE", {5, 5}, {0, 0});
    p.end();
  });
}

void edits_at_extremes() {
  auto with_files = [](const std::function<void(PayloadWriter&)>& edits) {
    return [edits](PayloadWriter& p) {
      p.open_target("E.$$$", 0);
      p.open_source("GAME.EXE");
      edits(p);
      p.close_source();
      p.close_target({0, 0});
      p.end();
    };
  };
  save(255, "copy-long-past-end",
       with_files([](PayloadWriter& p) { p.edit(Family::Copy, LengthClass::Long, kMaxLongCount); }));
  save(255, "back-long-from-start", with_files([](PayloadWriter& p) {
         p.edit(Family::Back, LengthClass::Long, kMaxLongCount);
         p.edit(Family::Copy, LengthClass::One, 1);
       }));
  save(255, "seek-forward-max", with_files([](PayloadWriter& p) {
         p.seek_forward(0xFFFFFFFF);
         p.seek_forward(0x7FFFFFFF);
         p.edit(Family::Copy, LengthClass::Two, 2);
       }));
  save(255, "seek-back-min", with_files([](PayloadWriter& p) {
         p.seek_back(0x80000000);
         p.seek_back(0xFFFFFFFF);
         p.edit(Family::Copy, LengthClass::Short, 3);
       }));
  save(255, "add-long-max", with_files([](PayloadWriter& p) {
         p.edit(Family::Add, LengthClass::Long, kMaxLongCount, Bytes(kMaxLongCount, 0xAB));
       }));
  save(255, "replace-short-truncated", [](PayloadWriter& p) {
    p.open_target("R.$$$", 0);
    p.open_source("A");
    p.raw_opcode(OP_REPLACE_SHORT);
    p.raw_u8(0xFF);
    p.raw_data(Bytes(10, 1));
  });
  // No file open: the engine stops with "source/target not open".
  for (int op = kFirstEditOpcode; op < kOpcodeCount; ++op)
    save(255, "edit-" + std::to_string(op) + "-nothing-open", [op](PayloadWriter& p) {
      p.raw_opcode(uint8_t(op));
      p.raw_data(Bytes(300, 0));
      p.end();
    });
}

void installs() {
  save(0, "install-missing-from", [](PayloadWriter& p) {
    p.install("NONE.$$$", "GAME.EXE");
    p.end();
  });
  save(0, "install-same-path", [](PayloadWriter& p) {
    p.install("game.exe", "GAME.EXE");
    p.end();
  });
  struct Case {
    int exit_code;
    const char* name;
    const char* to;
  };
  // Only a backslash leads make_parent_dirs to a directory, so "//X//Y"
  // finds no X to rename into.
  for (Case c : {Case{0, "deep", "A1\\B2\\C3\\D4\\E5.F"},
                 {255, "trailing-backslash", "X\\"},
                 {255, "empty-name", ""},
                 {255, "onto-directory", "DATA"},
                 {255, "slashes", "//X//Y"}})
    save(c.exit_code, std::string("install-") + c.name, [to = c.to](PayloadWriter& p) {
      p.open_target("I.$$$", 1);
      p.add(span_of(std::string("i")));
      p.close_target(stamp("i"));
      p.install("I.$$$", to);
      p.end();
    });
}

}  // namespace
}  // namespace haldrun

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_fault_corpus DIR\n";
    return 2;
  }
  haldrun::out_dir = argv[1];
  std::filesystem::create_directories(haldrun::out_dir);
  haldrun::containers();
  haldrun::opcodes();
  haldrun::strings_and_states();
  haldrun::edits_at_extremes();
  haldrun::installs();
  return 0;
}

// bench-apply-payload: writes the apply benchmark's inputs.
//   bench-apply-payload [--scale N] [--seed S] OUT_DIR
// OUT_DIR/payload.bin   the payload (bare: data, commands, trailer)
// OUT_DIR/old/AVELIN/   the 4 files it updates, as they are before
// OUT_DIR/expected/AVELIN/  the 18 files the run must leave
// OUT_DIR/outputs.txt   their paths, one a line, relative to AVELIN/
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/apply_plan.h"

namespace {

namespace fs = std::filesystem;

// Takes its own copy and changes it in place: DATA\GRAPH.RES becomes DATA/GRAPH.RES.
std::string host_path(std::string dos_name) {
  for (char& c : dos_name)
    if (c == '\\') c = '/';
  return dos_name;
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // One test covers both steps, since writing to a stream that failed to open leaves it failed
  // too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void print_summary(const bench::BenchPayload& p) {
  std::array<size_t, 256> uses{};
  // The command stream holds one byte per command, so counting byte values counts opcodes. Its
  // last byte is OP_END, hence the - 1 below.
  for (uint8_t op : p.writer.commands()) ++uses[op];
  std::printf(
      "bench-apply-payload: %zu commands before OP_END (%zu beyond the shipped mix), "
      "data stream %zu bytes, payload %zu bytes\n",
      p.writer.commands().size() - 1, p.extra_commands, p.writer.data().size(),
      p.writer.data().size() + p.writer.commands().size() + haldrun::kTrailerSize);
  // The shipped figures are those of scale 1; at a larger scale the uses printed beside them are
  // smaller by about that factor.
  for (const auto& use : bench::kShippedMix)
    std::printf("  %-17s %6zu (shipped %6u)\n", haldrun::kOpcodeInfo[use.opcode].name, uses[use.opcode], use.uses);
}

int usage() {
  std::fprintf(stderr, "usage: bench-apply-payload [--scale N] [--seed S] OUT_DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t scale = 1;
  uint64_t seed = 2;
  std::string out_dir;
  // An option without a value falls through to usage, as does a second directory. Base 0 lets
  // numbers be written in hex, so 0x10 is 16.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--scale" && i + 1 < argc) scale = uint32_t(std::strtoul(argv[++i], nullptr, 0));
    else if (arg == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 0);
    else if (out_dir.empty() && !arg.empty() && arg[0] != '-') out_dir = arg;
    else return usage();
  }
  // Sizes and uses are divided by scale, so 0 must stop here; text that is not a number also
  // parses as 0 and ends up here.
  if (out_dir.empty() || scale == 0) return usage();
  try {
    bench::BenchPayload p = bench::make_bench_payload(seed, scale);
    fs::path root(out_dir);
    write_file(root / "payload.bin", p.writer.payload());
    std::string outputs;
    for (const bench::BenchFile& f : p.files) {
      std::string path = host_path(f.name);
      // A created file has no earlier version, so it appears under expected but not under old.
      if (!f.created()) write_file(root / "old/AVELIN" / path, f.old_bytes);
      write_file(root / "expected/AVELIN" / path, f.new_bytes);
      outputs += path + "\n";
    }
    // The temporary stream is flushed and closed at the end of this statement, before the summary
    // is printed.
    std::ofstream(root / "outputs.txt") << outputs;
    print_summary(p);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-apply-payload: %s\n", e.what());
    return 1;
  }
  return 0;
}

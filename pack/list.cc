// haldrun-pack list: a payload's commands, one a line, and what they add up to.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "engine/format/literal_filter.h"
#include "engine/format/payload_writer.h"
#include "pack/args.h"
#include "pack/cli.h"
#include "pack/disassembler.h"
#include "pack/exit_codes.h"
#include "pack/pack_error.h"

namespace haldrun::pack {

namespace {

std::string hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// The CRC operands print in hex: the second u32 of a stamp.
bool is_crc(uint8_t op, size_t number) {
  // numbers keeps reading order: OP_CHECK_SOURCE has length, CRC, length, CRC at 0 to 3, and
  // OP_CLOSE_TARGET one such pair.
  return (op == OP_CLOSE_TARGET && number == 1) || (op == OP_CHECK_SOURCE && (number == 1 || number == 3));
}

// differences: the payload carries REPLACE literals as their differences
// against the old bytes, which only the old game turns back into the
// bytes written: they are shown as they travel, marked so.
std::string operands_text(const Command& c, bool differences) {
  std::string text;
  for (const std::string& s : c.strings) text.append(" ").append(quoted(s));
  for (size_t i = 0; i < c.numbers.size(); ++i) {
    if (c.opcode == OP_FIND_SOURCE) break;  // its count is the number of names shown
    text.append(" ").append(is_crc(c.opcode, i) ? hex32(c.numbers[i]) : std::to_string(c.numbers[i]));
  }
  if (is_family_opcode(c.opcode)) text.append(" ").append(std::to_string(c.count));
  if (!c.literals.empty()) {
    text += differences && family_of(c.opcode) == Family::Replace ? "  differences [" : "  [";
    for (size_t i = 0; i < std::min<size_t>(c.literals.size(), 8); ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%s%02X", i ? " " : "", c.literals[i]);
      text += hex;
    }
    text += c.literals.size() > 8 ? " ...]" : "]";
  }
  return text;
}

void print_packed(const Envelope& e) {
  std::string literals = std::to_string(e.packed_literals);
  if (dealt(e.deal))
    literals += " in " + std::to_string(e.deal.streams) + " frames of " + std::to_string(e.deal.chunk) + "-byte chunks";
  std::printf(
      "compressed (zstd): data stream in %u bytes (operands %u, seeks %u, literals %s), command stream in %u;"
      " payload %llu bytes\n",
      e.packed_operands + e.packed_seeks + e.packed_literals, e.packed_operands, e.packed_seeks, literals.c_str(),
      e.packed_commands, (unsigned long long)packed_payload_length(e));
  const char* kinds[] = {"", ", by exclusive or", ", each REPLACE subtracted as one number"};
  if (e.differences)
    std::printf("REPLACE literals: their differences against the old files%s\n", kinds[size_t(e.difference_kind)]);
  if (e.modelled) std::printf("names and stamps: coded against those before them\n");
}

// A compressed payload's targets whose ADD literals travel filtered: the
// literals listed are those written, the filter undone.
void print_filters(const std::vector<uint8_t>& filters) {
  size_t filtered = size_t(std::count_if(filters.begin(), filters.end(), [](uint8_t f) { return f != kNoFilter; }));
  if (filtered > 0)
    std::printf("ADD literals of %zu of %zu targets: their differences against the literal before\n", filtered,
                filters.size());
}

// The filter of the target an OP_OPEN_TARGET opens, where it has one.
std::string filter_text(const std::vector<uint8_t>& filters, size_t target) {
  if (target >= filters.size() || filters[target] == kNoFilter) return "";
  return "  literals filtered, stride " + std::to_string(filters[target]);
}

void print_stamp(const PayloadImage& image) {
  const StampedSpan& s = image.stamped;
  if (s.state == StampedSpan::Unstamped) std::printf("stamp: none (the installer runs the payload unchecked)\n");
  else if (s.state == StampedSpan::Damaged) std::printf("stamp: its record is damaged\n");
  else
    std::printf("stamp: %s in its record, %s\n", stamp_text(s.stamp.length, s.stamp.crc).c_str(),
                s.stamp == image.found_stamp
                    ? "as the payload has"
                    : ("the payload has " + stamp_text(image.found_stamp.length, image.found_stamp.crc)).c_str());
}

// The bounds start crossed, smallest above largest, which marks an opcode that never had an
// amount; print shows "-" for it. The first amount sets both, even when it is 0.
struct Usage {
  size_t uses = 0;
  uint32_t smallest = UINT32_MAX, largest = 0;
};

struct Summary {
  Usage usage[kOpcodeCount];
  // kept: checked at one stamp, the old files read as sources of others
  std::vector<std::string> updated, created, kept;
  std::set<std::string> checked;  // names of OP_CHECK_SOURCE: updated, even when written whole
  std::string heading;
  bool has_heading = false;
  std::optional<uint32_t> space;
  size_t commands = 0;
  size_t edit_bytes = 0;  // edit opcodes with their operands and literals
  // The first old file the block under way opened.
  std::optional<std::string> first_source;
  std::string last_stamp;

  void add(const Command& c) {
    ++commands;
    Usage& u = usage[c.opcode];
    ++u.uses;
    std::optional<uint32_t> amount;
    if (is_family_opcode(c.opcode)) {
      amount = c.count;
      edit_bytes += edit_command_size(class_of(c.opcode), c.literals.size());
    }
    if (c.opcode == OP_SEEK_FORWARD || c.opcode == OP_SEEK_BACK) edit_bytes += kSeekCommandSize;
    if (c.opcode == OP_SEEK_FORWARD || c.opcode == OP_SEEK_BACK) amount = c.numbers[0];
    if (amount) u.smallest = std::min(u.smallest, *amount), u.largest = std::max(u.largest, *amount);
    switch (c.opcode) {
      case OP_MESSAGE:
        if (!has_heading) heading = c.strings[0], has_heading = true;
        break;
      case OP_NEED_SPACE: space = c.numbers[0]; break;
      case OP_CHECK_SOURCE:
        checked.insert(c.strings[0]);
        if (c.numbers[0] == c.numbers[2] && c.numbers[1] == c.numbers[3])
          kept.push_back(quoted(c.strings[0]) + "  " + stamp_text(c.numbers[0], c.numbers[1]));
        else
          updated.push_back(quoted(c.strings[0]) + "  " + stamp_text(c.numbers[0], c.numbers[1]) + " -> " +
                            stamp_text(c.numbers[2], c.numbers[3]));
        break;
      case OP_OPEN_SOURCE:
        if (!first_source) first_source = c.strings[0];
        break;
      case OP_CLOSE_TARGET: last_stamp = stamp_text(c.numbers[0], c.numbers[1]); break;
      case OP_INSTALL:
        // Created: neither checked nor its block's first source (a source
        // of another name is an old file it is built from).
        if (first_source != c.strings[1] && !checked.count(c.strings[1]))
          created.push_back(quoted(c.strings[1]) + "  " + last_stamp);
        first_source.reset();
        break;
    }
  }

  void print(const PayloadImage& image) const {
    std::printf("\n%-20s %8s %10s %10s\n", "opcode", "uses", "smallest", "largest");
    for (int op = 0; op < kOpcodeCount; ++op) {
      const Usage& u = usage[op];
      if (u.uses == 0) continue;
      bool counted = u.smallest <= u.largest;
      std::printf("%2d %-17s %8zu %10s %10s\n", op, kOpcodeInfo[op].name, u.uses,
                  counted ? std::to_string(u.smallest).c_str() : "-",
                  counted ? std::to_string(u.largest).c_str() : "-");
    }
    std::printf("\nfiles updated: %zu\n", updated.size());
    for (const std::string& f : updated) std::printf("  %s\n", f.c_str());
    std::printf("files created: %zu\n", created.size());
    for (const std::string& f : created) std::printf("  %s\n", f.c_str());
    if (!kept.empty()) std::printf("files read and kept: %zu\n", kept.size());
    for (const std::string& f : kept) std::printf("  %s\n", f.c_str());
    std::printf("\ndata stream: %u bytes\ncommand stream: %u bytes (%zu commands and OP_END)\n", image.trailer.datalen,
                image.trailer.cmdlen, commands);
    if (image.envelope) print_packed(*image.envelope), print_filters(image.filters);
    else print_stamp(image);
    std::printf("edit commands and literals: %zu bytes\n", edit_bytes);
    std::printf("heading: %s\n", has_heading ? quoted(heading).c_str() : "(none)");
    if (space) std::printf("space asked: %u bytes\n", *space);
    else std::printf("space asked: (no OP_NEED_SPACE)\n");
  }
};

int list(const std::string& path) {
  PayloadImage image = load_payload(path);
  CommandWalker walker(image);
  bool differences = image.envelope && image.envelope->differences;
  Summary summary;
  size_t index = 0, targets = 0;
  while (auto c = walker.next()) {
    std::string mark = name_outside(*c) ? "  <- name outside the game directory" : "";
    if (c->opcode == OP_OPEN_TARGET) mark += filter_text(image.filters, targets++);
    std::printf("%7zu %s%s%s\n", index++, kOpcodeInfo[c->opcode].name, operands_text(*c, differences).c_str(),
                mark.c_str());
    summary.add(*c);
  }
  std::printf("%7zu OP_END\n", index);
  summary.print(image);
  if (image.stamp_refused()) refuse_stamp(image, path);
  return 0;
}

}  // namespace

int run_list(int argc, char** argv) {
  auto args = parse_arguments(argc, argv, {}, 1);
  if (!args) return kUsageError;
  // A PackError passes through here to run_caught in main.cc, which flushes the listing before it
  // complains and returns kWorkFailed.
  return list(args->positional[0]);
}

const Subcommand kList = {
    "list",
    "list FILE",
    "show a payload's commands and a summary of them",
    "Shows the payload carried by FILE (an installer with its payload, or a\n"
    "bare payload) without running it: one command a line with its operands\n"
    "(strings in UTF-8; CRCs in hex; for ADD and REPLACE the count and the\n"
    "first literal bytes; a compressed payload may carry the REPLACE literals\n"
    "as their differences against the old files (subtracted, or by exclusive\n"
    "or where the summary says so), shown as \"differences [..]\":\n"
    "only the old game turns them back into the bytes written; the ADD literals\n"
    "of a target marked \"literals filtered\" travel as their differences\n"
    "against the one before, and are shown as written), then a table of each opcode's uses with the\n"
    "smallest and largest count or seek amount seen, the files updated and\n"
    "created with their stamps (and the old files only read, as the sources\n"
    "of others), the lengths of the two streams (and of a compressed\n"
    "payload's packed ones), the plain payload's own stamp as its installer\n"
    "records it, the heading and the free space the run asks for.\n"
    "\n"
    "exit status: 0 when the whole payload was read, 1 when it is damaged or\n"
    "unreadable (the commands before the damage are shown) or does not match\n"
    "its recorded stamp, 2 for a bad command line.\n",
    run_list,
};

}  // namespace haldrun::pack

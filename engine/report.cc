/*
 * Expands a format and its arguments into text, which then goes to the run's progress output or is
 * thrown as a PatchAbort. The allocation and open helpers end in that same throw, so a caller that
 * gets control back holds a usable result.
 */
#include "engine/report.h"

#include <new>

#include "engine/payload.h"
#include "engine/run_state.h"
#include "engine/texts.h"
#include "host/disk.h"
#include "host/dos_path.h"
#include "host/text_out.h"

namespace haldrun {

std::string format_decimal(uint32_t v) {
  // Ten digits hold the largest value, 4294967295. They are stored lowest first, 305 as 5, 0, 3,
  // and taken back from the end.
  char digits[10];
  int n = 0;
  // The test comes after the first digit, so 0 still gives "0".
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  std::string out;
  while (n > 0) out += digits[--n];
  return out;
}

namespace {

// A name is one line: each of its line-end bytes goes out marked, and is
// drawn as its glyph.
void append_name(std::string& out, std::string_view name) {
  for (char c : name) {
    if (c == '\n' || c == '\r') out += host::kNameByteMark;
    out += c;
  }
}

}  // namespace

std::string format_text(std::string_view format, FormatArgs args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size() && format[i] != '\0'; ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= format.size() || format[i] == '\0') break;
    char directive = format[i];
    if (directive != 's' && directive != 'd' && directive != 'N') {
      out += directive;
      continue;
    }
    if (next == args.end()) continue;  // nothing to take: writes nothing
    const FormatArg& arg = *next++;
    // A text ends at its first NUL. A number given to %s or %N writes nothing, and a text given to
    // %d writes 0.
    std::string_view text = arg.is_number ? std::string_view() : arg.text.substr(0, arg.text.find('\0'));
    if (directive == 'd')
      out += format_decimal(arg.is_number ? arg.number : 0);
    else if (directive == 'N')
      append_name(out, text);
    else
      out += text;
  }
  return out;
}

void print_progress(RunState& run, std::string_view format, FormatArgs args) {
  run.io.progress(format_text(format, args));
}

void abort_patch(std::string_view format, FormatArgs args) {
  throw PatchAbort(format_text(format, args));
}

std::unique_ptr<uint8_t[]> alloc_or_abort(size_t size) {
  // With nothrow a failure is a null pointer, turned into a PatchAbort; execute_payload would not
  // catch a std::bad_alloc.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size]);
  if (!block) abort_patch(texts::kOutOfMemory);
  return block;
}

host::File open_or_abort(RunState& run, std::string_view dos_path, OpenMode mode) {
  std::string host_path = run.paths.to_host(dos_path);
  host::File file = mode == OpenMode::Read ? host::open_for_reading(host_path)
                                           : host::create_for_writing(host_path);
  if (!file) abort_patch(texts::kCouldntOpen, {dos_path});
  return file;
}

void op_message(RunState& run) {
  const std::string& message = read_string(run);
  // "création" is the first 8 bytes of the label; shorter messages never match.
  std::string_view label = texts::kCreationLabel;
  if (message.compare(0, 8, label.substr(0, 8)) != 0) {
    // As an argument, the payload's text is not scanned, so a % in it is no directive.
    print_progress(run, texts::kPlainFormat, {message});
    return;
  }
  // The message's own first word is dropped in favour of the label; without a space, rest is
  // empty.
  size_t space = message.find(' ');
  std::string_view rest =
      space == std::string::npos ? std::string_view() : std::string_view(message).substr(space + 1);
  print_progress(run, texts::kCreationFormat, {label, run.destination, rest});
}

}  // namespace haldrun

#include "engine/common/text_format.h"

#include "host/text_out.h"

namespace haldrun {

std::string format_decimal(uint32_t v) {
  char digits[10];
  int n = 0;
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
    std::string_view text = arg.is_number ? std::string_view() : arg.text.substr(0, arg.text.find('\0'));
    if (directive == 'd') out += format_decimal(arg.is_number ? arg.number : 0);
    else if (directive == 'N') append_name(out, text);
    else out += text;
  }
  return out;
}

}  // namespace haldrun

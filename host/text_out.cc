/*
 * Turns CP437 bytes into UTF-8 for a stream, showing control bytes as their screen glyphs. The
 * glyph table serves all the shown_ functions; they differ in whether line ends and existing UTF-8
 * pass through unchanged.
 */
#include "host/text_out.h"

#include <array>
#include <string>

#include "host/cp437.h"
#include "host/terminal.h"

namespace haldrun::host {

namespace {

constexpr const char* kControlGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};

}  // namespace

void write_text(NativeHandle stream, std::string_view cp437) { write_stream(stream, cp437_to_utf8(cp437)); }

const std::string& glyph_utf8(uint8_t c) {
  // Filled once, on the first call, so the returned references stay valid until the program exits.
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (int b = 0; b < 256; ++b) {
      if (b < 0x20) t[b] = kControlGlyphs[b];
      else if (b == 0x7F) t[b] = "⌂";
      else t[b] = cp437_to_utf8(std::string(1, char(b)));
    }
    return t;
  }();
  return table[c];
}

// A CR counts only directly before an LF, and a byte after kNameByteMark never does. In "a\r\nb"
// both control bytes end the line; a lone CR is shown as ♪.
bool run_line_end_at(std::string_view cp437, size_t i) {
  bool marked = i > 0 && cp437[i - 1] == kNameByteMark;
  char c = cp437[i];
  return !marked && (c == '\n' || (c == '\r' && i + 1 < cp437.size() && cp437[i + 1] == '\n'));
}

std::string shown_lines_utf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (size_t i = 0; i < cp437.size(); ++i) {
    char c = cp437[i];
    // The mark itself is not shown; as the very last byte it marks nothing and gets its glyph.
    if (c == kNameByteMark && i + 1 < cp437.size()) continue;
    if (c >= 0x20 && c < 0x7F) out += c;  // printable ASCII is its own glyph
    else if (run_line_end_at(cp437, i)) out += c;
    else out += glyph_utf8(uint8_t(c));
  }
  return out;
}

std::string shown_utf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) out += glyph_utf8(uint8_t(c));
  return out;
}

std::string shown_controls_utf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    auto b = uint8_t(c);
    // Bytes of a multibyte UTF-8 character are all 0x80 or above, so this test cannot split one.
    if (b < 0x20 || b == 0x7F) out += glyph_utf8(b);
    else out += c;
  }
  return out;
}

void write_shown_lines(NativeHandle stream, std::string_view cp437) { write_stream(stream, shown_lines_utf8(cp437)); }

}  // namespace haldrun::host

/*
 * Converts between code page 437 and UTF-8 a character at a time, through Unicode code points.
 * Bytes below 0x80 pass unchanged both ways; the upper half uses one table, indexed by byte in one
 * direction and searched in the other. Every CP437 text converts, but the way back gives nullopt
 * for the whole text at the first malformed or missing character.
 */
#include "host/cp437.h"

namespace haldrun::host {

namespace {

// Unicode of bytes 128..255.
constexpr char16_t kHighHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    // For U+00E9, 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

std::string cp437_to_utf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() * 2);
  for (unsigned char b : cp437) {
    if (b < 0x80) out += char(b);
    else append_utf8(out, kHighHalf[b - 0x80]);
  }
  return out;
}

std::optional<uint8_t> cp437_from_unicode(char32_t c) {
  if (c < 0x80) return uint8_t(c);
  // The match is exact, with no lookalikes: the micro sign U+00B5 gives 0xE6, the Greek mu U+03BC
  // nullopt.
  for (int i = 0; i < 128; ++i)
    if (kHighHalf[i] == c) return uint8_t(0x80 + i);
  return std::nullopt;
}

// Judges by the high bits alone, so 0xC0 still counts as 2 and 0xF5 as 4; decode_utf8 refuses what
// they lead to by its range check.
size_t utf8_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

std::optional<Utf8Char> decode_utf8(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return Utf8Char{b0, 1};
  size_t length = utf8_length(b0);
  if (length == 0) return std::nullopt;
  static constexpr uint8_t kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  // Keeps the lead byte's payload bits, and each continuation byte then adds six: 0xC3 0xA9 starts
  // as 3 and becomes 3 << 6 | 0x29 = 0xE9.
  char32_t code = b0 & kLeadBits[length];
  if (text.size() < length) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    code = code << 6 | (b & 0x3F);
  }
  // The least code point that needs each length. A longer spelling is refused, so 0xC0 0xAF, which
  // would decode to 0x2F, does not pass as a slash.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF) return std::nullopt;
  return Utf8Char{code, length};
}

std::optional<std::string> utf8_to_cp437(std::string_view utf8) {
  std::string out;
  while (!utf8.empty()) {
    auto c = decode_utf8(utf8);
    if (!c) return std::nullopt;
    auto b = cp437_from_unicode(c->code);
    if (!b) return std::nullopt;
    out += char(*b);
    // A decoded character is at least one byte long, so the loop ends; an empty text gives an
    // empty string, not nullopt.
    utf8.remove_prefix(c->length);
  }
  return out;
}

}  // namespace haldrun::host

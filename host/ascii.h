// Case in names is ASCII case only: a-z and A-Z, as the installer's prompt
// and its name matching know it. Bytes from 0x80 up keep their case.
#pragma once

#include <string>
#include <string_view>

namespace haldrun::host {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

inline std::string ascii_lowered(std::string text) {
  for (char& c : text) c = ascii_lower(c);
  return text;
}

inline std::string ascii_uppered(std::string text) {
  for (char& c : text) c = ascii_upper(c);
  return text;
}

inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace haldrun::host

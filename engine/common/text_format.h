// The run's formatter: plain bytes, %s, %d and %N, as the payload's texts
// and the installer's own use them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace haldrun {

// One argument of a format: a text for %s, an unsigned number for %d.
struct FormatArg {
  FormatArg(std::string_view t) : text(t) {}
  FormatArg(const std::string& t) : text(t) {}
  FormatArg(const char* t) : text(t) {}
  FormatArg(uint32_t n) : is_number(true), number(n) {}
  bool is_number = false;
  std::string_view text;
  uint32_t number = 0;
};
using FormatArgs = std::initializer_list<FormatArg>;

// The decimal digits of v: no sign, no leading zeros.
std::string format_decimal(uint32_t v);

// Plain bytes, %s and %d, and %N: a name, written as %s is but with each of
// its line-end bytes marked (host::kNameByteMark), so it stays one line.
// "%%" writes "%", "%x" writes "x", a trailing "%" is dropped, and a
// directive with no argument left writes nothing.
std::string format_text(std::string_view format, FormatArgs args = {});

}  // namespace haldrun

#include "console/size_notice.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "console/shadow_screen.h"
#include "console/texts.h"
#include "host/text_out.h"

namespace haldrun::console {

namespace {

// The last space at or before end where a line may break: not the one
// before a colon, which French keeps with its word.
size_t break_before(std::string_view text, size_t end) {
  for (size_t i = end; i > 0; --i)
    if (text[i] == ' ' && (i + 1 >= text.size() || text[i + 1] != ':')) return i;
  return std::string_view::npos;
}

// The notice's words, in lines of at most width characters.
std::vector<std::string_view> wrapped(std::string_view text, size_t width) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t length = std::min(width, text.size());
    if (length < text.size()) {
      // The space may stand just past the row's last column.
      size_t space = break_before(text, length);
      if (space != std::string_view::npos) length = space;
    }
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  return lines;
}

}  // namespace

std::string size_notice_frame(int terminal_rows, int terminal_cols) {
  std::string out = "\x1b[H\x1b[2J\x1b[?25l";
  auto lines = wrapped(texts::kWindowTooSmall, size_t(std::max(1, terminal_cols)));
  for (int row = 0; row < int(lines.size()) && row < terminal_rows; ++row) {
    append_move(out, row, 0);
    out += host::shown_utf8(lines[size_t(row)]);
  }
  return out;
}

}  // namespace haldrun::console

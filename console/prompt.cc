#include "console/prompt.h"

#include <cstring>

#include "console/texts.h"
#include "engine/files/destination.h"

namespace haldrun::console {

namespace {

constexpr uint8_t kExtended = 0;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEscape = 27;

constexpr int kFieldCells = 46;  // the text and its trailing spaces
constexpr uint8_t kFieldColumn = 17;
constexpr uint8_t kFieldRow = 11;

void draw_prompt(Screen& screen) {
  set_video_mode(screen, kTextMode80x25);
  print_centered(screen, texts::kTitle, 3);
  print_centered(screen, texts::kQuestion, 8);
  print_centered(screen, texts::kBoxTop, 10);
  print_centered(screen, texts::kBoxSide, 11);
  print_centered(screen, texts::kBoxBottom, 12);
  print_centered(screen, texts::kCredit, 23);
}

// The whole field, trailing spaces included, so a deleted character is
// wiped; then the cursor right after the text.
void draw_field(Screen& screen, const char* field, int length) {
  set_cursor(screen, kFieldColumn, kFieldRow, 0);
  put_field(screen, std::string_view(field, kFieldCells));
  put_text(screen, "\n");
  set_cursor(screen, uint8_t(kFieldColumn + length), kFieldRow, 0);
}

}  // namespace

bool filter_key(Console& console, uint8_t key) {
  if (key == kExtended) {
    read_key(console.keyboard);  // the scan code: no key of the field
    return true;
  }
  return key == kTab;
}

bool ask_destination(Console& console, std::string& destination) {
  char field[kFieldCells + 1];
  std::memset(field, ' ', kFieldCells);
  field[kFieldCells] = '\0';
  std::memcpy(field, texts::kDefaultDirectory, sizeof texts::kDefaultDirectory - 1);
  int length = int(sizeof texts::kDefaultDirectory - 1);
  bool done = false;

  draw_prompt(console.screen);
  while (!done) {
    draw_field(console.screen, field, length);
    uint8_t key = wait_for_key(console);
    if (filter_key(console, key)) continue;
    switch (key) {
      case kBackspace:
        if (length > 0) field[--length] = ' ';
        break;
      case kEnter: done = true; break;
      case kEscape: return false;
      default:  // every other byte is text, control characters included
        if (length < kFieldTextLimit) field[length++] = char(key);
    }
  }
  destination = destination_dir_of(std::string_view(field, size_t(length)));
  return true;
}

}  // namespace haldrun::console

/*
 * Four builders that each fill a fresh byte buffer and return it. Their choices come from the
 * caller's generator, which they advance, so the order of calls and draws shapes the result.
 * Sprites take their colour indexes from one 16-shade ramp of the palette, sounds are summed from
 * phase counters, and maps are carved in a scratch grid before being written.
 */
#include "demo/assets.h"

#include <algorithm>
#include <string>

#include "demo/words.h"

namespace avelin {

namespace {

// A sine-like wave from a 16-bit phase: two parabolas, range -127..127.
int wave(uint32_t phase16) {
  // Bits above 15 are dropped, so a caller's phase may wrap at 32 bits without a jump in the wave.
  int x = int(phase16 & 0x7FFF);                  // 0..32767 within a half period
  int y = int((int64_t(x) * (32768 - x)) >> 21);  // 0..127
  return (phase16 & 0x8000) ? -y : y;
}

void run(Bytes& out, int length, uint8_t colour) {
  // A length of 600 becomes 255, 255 and 90; zero writes nothing, so no count of 0 precedes the
  // row's end pair.
  while (length > 0) {
    int piece = std::min(length, 255);
    out.push_back(uint8_t(piece));
    out.push_back(colour);
    length -= piece;
  }
}

}  // namespace

Bytes sprite(Random& rng, int width, int height) {
  Bytes out;
  append_text(out, "SP");
  append_u16(out, uint16_t(width));
  append_u16(out, uint16_t(height));
  uint8_t base = uint8_t(16 * rng.below(16));
  int cx = width / 2, cy = height / 2, rx = std::max(2, width / 2 - 1), ry = std::max(2, height / 2 - 1);
  for (int y = 0; y < height; ++y) {
    int dy = y - cy;
    // With both radii 15 and dy = 9 this is 225 * 144 / 225 = 144, and the loop below finds its
    // root, 12. The min keeps rows beyond the radius at 0, not negative.
    int half = rx * rx * (ry * ry - std::min(dy * dy, ry * ry)) / (ry * ry);  // half-width squared
    int w = 0;
    while ((w + 1) * (w + 1) <= half) ++w;
    int left = std::max(0, cx - w), inside = std::min(width, cx + w) - left;
    run(out, left, 0);  // transparent
    for (int x = 0; x < inside;) {
      int length = std::min(inside - x, int(1 + rng.below(6)));
      // The shade starts at 4 and stays below 16, so an opaque pixel never gets index 0, the
      // transparent one.
      run(out, length, uint8_t(base + std::min(15, 4 + (y * 8) / height + int(rng.below(3)))));
      x += length;
    }
    run(out, width - left - inside, 0);
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

Bytes palette(Random& rng) {
  Bytes out;
  for (int ramp = 0; ramp < 16; ++ramp) {
    int r = int(rng.below(64)), g = int(rng.below(64)), b = int(rng.below(64));
    for (int shade = 0; shade < 16; ++shade) {
      out.push_back(uint8_t(r * shade / 15));
      out.push_back(uint8_t(g * shade / 15));
      out.push_back(uint8_t(b * shade / 15));
    }
  }
  return out;
}

Bytes sound(Random& rng, size_t total_size, uint32_t rate) {
  constexpr size_t kHeader = 12;
  size_t samples = total_size > kHeader ? total_size - kHeader : 0;
  Bytes out;
  out.reserve(total_size);
  append_text(out, "AVSN");
  append_u32(out, rate);
  append_u32(out, uint32_t(samples));
  static const uint32_t kScale[] = {262, 294, 330, 349, 392, 440, 494, 523, 587, 659};
  uint32_t phase_a = 0, phase_b = 0, step_a = 0, step_b = 0;
  size_t note_left = 0, note_length = 1;
  uint64_t noise = 0;
  for (size_t i = 0; i < samples && out.size() < total_size; ++i) {
    if (note_left == 0) {
      note_length = note_left = 1500 + rng.below(6000);
      // A full wave is 65536 phase units: 440 at rate 11025 steps by 2615, and the second voice by
      // 3922, a fifth higher.
      step_a = uint32_t(uint64_t(kScale[rng.below(10)]) * 65536 / rate);
      step_b = step_a * 3 / 2;
    }
    size_t age = note_length - note_left--;
    // note_left is already one lower here. In a note of 2000 samples, age 100 gives 128, age 200
    // gives 256 * 1799 / 2000 = 230, and the last sample 0.
    int envelope = age < 200 ? int(age * 256 / 200) : int(256 * note_left / note_length);
    phase_a += step_a;
    phase_b += step_b;
    // One 64-bit draw serves eight samples, two bits from each byte.
    if ((i & 7) == 0) noise = rng.next();
    int mix = (wave(phase_a) * 2 + wave(phase_b)) / 3;
    int value = 128 + mix * envelope / 300 + int(noise >> (8 * (i & 7)) & 3) - 1;
    out.push_back(uint8_t(std::clamp(value, 0, 255)));
  }
  return out;
}

Bytes level_map(Random& rng, int width, int height) {
  Bytes out;
  append_text(out, "AVMP");
  append_u16(out, uint16_t(width));
  append_u16(out, uint16_t(height));
  Bytes walls(size_t(width) * size_t(height), 1);  // 1 = rock
  int px = width / 2, py = height / 2;
  for (int room = 0; room < width * height / 400; ++room) {
    int w = 4 + int(rng.below(12)), h = 3 + int(rng.below(8));
    int x = 1 + int(rng.below(uint64_t(std::max(1, width - w - 2))));
    int y = 1 + int(rng.below(uint64_t(std::max(1, height - h - 2))));
    uint8_t floor = uint8_t(2 + rng.below(4));
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) walls[size_t(j) * width + i] = floor;
    // Runs along the room's top row to the column of the previous room's centre (the map's centre
    // at first), then along that column to it, overwriting any floor crossed.
    for (int cx = x; cx != px; cx += cx < px ? 1 : -1) walls[size_t(y) * width + cx] = 6;  // corridor
    for (int cy = y; cy != py; cy += cy < py ? 1 : -1) walls[size_t(cy) * width + px] = 6;
    px = x + w / 2;
    py = y + h / 2;
  }
  append_bytes(out, walls);
  // Rock short-circuits the test, so it uses up no random draw.
  for (uint8_t tile : walls) out.push_back(tile == 1 || !rng.chance(0.05) ? 0 : uint8_t(16 + rng.below(24)));
  size_t objects = size_t(width * height / 50);
  append_u16(out, uint16_t(objects));
  for (size_t n = 0; n < objects; ++n) {
    append_u16(out, uint16_t(rng.below(uint64_t(width))));
    append_u16(out, uint16_t(rng.below(uint64_t(height))));
    append_u8(out, uint8_t(rng.below(40)));
    append_u8(out, uint8_t(rng.below(4)));
    append_u16(out, uint16_t(rng.below(1000)));
  }
  for (int trigger = 0; trigger < 20 + int(rng.below(40)); ++trigger)
    append_text(out, "SI JOUEUR " + std::to_string(rng.below(uint64_t(width))) + "," +
                         std::to_string(rng.below(uint64_t(height))) + " ALORS DIRE \"" + sentence(rng) + "\"\r\n");
  return out;
}

}  // namespace avelin

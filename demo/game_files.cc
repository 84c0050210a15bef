/*
 * Generates the contents of game files in memory: configuration and readme texts, named sets of
 * sprites, sounds and maps, and one large packed archive. The set builders return named byte
 * blocks, update_resources edits such a set in place, and addon_archive joins several sets through
 * pack_archive. The generators draw from the caller's rng by reference, so an added or dropped
 * draw changes whatever is drawn from that source afterwards.
 */
#include "demo/game_files.h"

#include <algorithm>
#include <stdexcept>

#include "demo/assets.h"
#include "demo/words.h"

namespace avelin {

namespace {

// Pads to two digits but never cuts: 7 gives "07", 120 stays "120". The size test keeps 2 -
// digits.size() from wrapping.
std::string numbered(const std::string& prefix, size_t n, const std::string& extension) {
  std::string digits = std::to_string(n);
  return prefix + std::string(digits.size() < 2 ? 2 - digits.size() : 0, '0') + digits + extension;
}

// Scattered byte changes inside an entry, past its header.
void touch_up(Bytes& bytes, Random& rng) {
  if (bytes.size() < 32) return;
  for (size_t n = 1 + rng.below(12); n > 0; --n) {
    size_t at = 16 + rng.below(bytes.size() - 16);
    size_t length = std::min(bytes.size() - at, size_t(1 + rng.below(24)));
    // A run adds 1 to 3 to a byte and there are at most 12 runs, so a touched byte gains at most
    // 36 and cannot wrap back to its old value.
    for (size_t i = 0; i < length; ++i) bytes[at + i] = uint8_t(bytes[at + i] + 1 + rng.below(3));
  }
}

}  // namespace

// The draws do not depend on with_addon, so two equal sources give both variants the same
// brightness and save slots.
std::string game_config(Random& rng, bool with_addon) {
  std::string out = "; AVELIN - configuration\r\n; Ce fichier est ecrit par SETUP.EXE\r\n\r\n";
  out += "[VIDEO]\r\nMODE=VGA\r\nRAFRAICHISSEMENT=70\r\nLUMINOSITE=" + std::to_string(40 + rng.below(20)) + "\r\n\r\n";
  out += "[SON]\r\nCARTE=SBLASTER\r\nPORT=220\r\nIRQ=" + std::string(with_addon ? "5" : "7") + "\r\nDMA=1\r\n";
  out += "VOLUME_MUSIQUE=" + std::to_string(with_addon ? 10 : 12) + "\r\nVOLUME_EFFETS=14\r\n\r\n";
  if (with_addon)
    out +=
        "[HALDRUN]\r\nACTIF=OUI\r\nCHEMIN=HALDRUN\\\r\nCARTES=HALDRUN\\CARTES\\\r\n"
        "ARCHIVE=DATA\\HALDRUN.RES\r\nDIFFICULTE=NORMALE\r\n\r\n";
  out += "[CLAVIER]\r\nHAUT=48\r\nBAS=50\r\nGAUCHE=4B\r\nDROITE=4D\r\nACTION=39\r\n\r\n";
  out += "[JEU]\r\nVERSION=" + std::string(with_addon ? "1.3" : "1.2") + "\r\nLANGUE=FR\r\nSAUVEGARDES=SAVES\\\r\n";
  for (int slot = 1; slot <= 8; ++slot)
    out +=
        "EMPLACEMENT" + std::to_string(slot) + "=" + (rng.chance(0.4) ? sentence(rng).substr(0, 24) : "VIDE") + "\r\n";
  return out;
}

std::string readme(Random& rng, const std::string& title, int paragraphs) {
  std::string out = title + "\r\n" + std::string(title.size(), '=') + "\r\n\r\n";
  for (int i = 0; i < paragraphs; ++i) out += paragraph(rng, 3 + int(rng.below(5))) + "\r\n";
  return out;
}

std::vector<Resource> sprite_set(Random& rng, size_t count, const std::string& prefix) {
  std::vector<Resource> set;
  for (size_t i = 0; i < count; ++i) {
    int size = 8 << rng.below(4);  // 8, 16, 32 or 64 pixels
    // The last argument runs from size to 2 * size - 1: 16 gives 16 to 31.
    set.push_back({numbered(prefix, i, ".SPR"), sprite(rng, size, size + int(rng.below(uint64_t(size))))});
  }
  return set;
}

std::vector<Resource> sound_set(Random& rng, size_t count, size_t min_size, size_t max_size,
                                const std::string& prefix) {
  std::vector<Resource> set;
  for (size_t i = 0; i < count; ++i)
    set.push_back({numbered(prefix, i, ".SND"), sound(rng, size_t(rng.range(int64_t(min_size), int64_t(max_size))))});
  return set;
}

std::vector<Resource> map_set(Random& rng, size_t count, int width, int height, const std::string& prefix) {
  std::vector<Resource> set;
  for (size_t i = 0; i < count; ++i) set.push_back({numbered(prefix, i, ".MAP"), level_map(rng, width, height)});
  return set;
}

// Needs at least three entries: one is dropped, and half of the remaining count is the bound of a
// draw, which must not be zero.
void update_resources(std::vector<Resource>& set, Random& rng, std::vector<Resource> additions) {
  for (size_t n = set.size() / 5; n > 0; --n) touch_up(set[rng.below(set.size())].bytes, rng);
  // A redrawn entry: same name, new content of another size.
  Resource& redrawn = set[rng.below(set.size())];
  // Done before the erasures below, which would invalidate the reference.
  redrawn.bytes = sprite(rng, 48, 40);
  // One dropped, one moved to the end, the new ones in the middle.
  set.erase(set.begin() + long(1 + rng.below(set.size() - 1)));
  size_t moved = rng.below(set.size() / 2);
  Resource last = set[moved];
  set.erase(set.begin() + long(moved));
  set.push_back(std::move(last));
  // An index below the size inserts before the last entry, so the moved one stays at the end.
  for (Resource& r : additions) set.insert(set.begin() + long(rng.below(set.size())), std::move(r));
}

Bytes addon_archive(Random& rng, size_t exact_size) {
  std::vector<Resource> entries = sprite_set(rng, 120, "HSP");
  for (Resource& r : map_set(rng, 10, 160, 120, "HNV")) entries.push_back(std::move(r));
  for (Resource& r : sound_set(rng, 40, 60000, 250000, "HSN")) entries.push_back(std::move(r));
  entries.push_back({"HALDRUN.PAL", palette(rng)});
  entries.push_back({"MUSIQUE.SND", {}});
  std::vector<size_t> sizes;
  for (const Resource& r : entries) sizes.push_back(r.bytes.size());
  // The empty last entry is already in sizes, so the directory has its final length and start is
  // where the music will begin. Nothing is padded after the last entry, so exact_size - start
  // bytes of sound fill the archive exactly.
  size_t start = archive_offset(sizes, entries.size() - 1);
  if (start + 4096 > exact_size) throw std::logic_error("add-on archive entries exceed its size");
  entries.back().bytes = sound(rng, exact_size - start, 22050);
  return pack_archive(entries);
}

}  // namespace avelin

// The differ: an edit script that rebuilds new_file from old_file exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "pack/edit_script.h"

namespace haldrun::pack {

// How a switch of alignment is weighed: what it saves over at least
// horizon bytes ahead (farther, the bytes belong to what comes next more
// than to this choice), and taken when that is more than switch_margin
// besides its move. A plain build uses the defaults.
struct DiffWeights {
  int64_t horizon = 12;
  int64_t switch_margin = 1;
  // What a byte the current alignment misses costs when weighing a switch,
  // in sixteenths of a literal byte. A compressed payload carries a REPLACE
  // as differences against the old bytes, mostly small and repeating where
  // code moved: staying on an alignment across its misses costs less there.
  int64_t miss = 16;
  // What the bytes weighed are worth against a move's own bytes, in
  // sixteenths. Compressed, literals and copies shrink to a fraction of
  // their bytes where a seek's operand, near random, hardly shrinks: a
  // far switch for a short match then costs more than the literals it
  // saves, and breaks their run besides.
  int64_t worth = 16;
};

// What a compressed build tries on each piece of a file, keeping the
// edits that pack smallest. A switch weighed over more of what follows it,
// or asked to save more, packs smaller on some files and larger on others,
// with no rule between them found: with a window of 64 alone, libssl.so.3
// packs 1.9 % smaller, libcrypto.so.3 1.6 %, omni.ja 2.2 % larger. So each
// piece's own bytes decide; libxul.so packs 7.4 % smaller that way.
// Weighed besides with misses at a quarter, a sixteenth and nothing of a
// literal byte, libcrypto.so.3 packed 4.8 % smaller, zoneinfo 1.2 % larger,
// the others within 0.1 %, than with five weightings of whole misses. Each
// weighting tried costs a walk of the whole file: of the eight so tried
// ({64, 1}, {64, 2}, {128, 4} and {64, 2, 1} besides these four), these
// make scripts within 0.15 % of the best of all eight on every bench
// workload, in half the time.
// Every one weighs bytes at a quarter of a move with an operand: against
// their full worth, libssl.so.3 packs 6.8 % smaller, libcrypto.so.3 1.4 %,
// omni.ja 7.2 %, libxul.so 6.2 %, dense 1.9 % larger (each piece's choice
// among both worths: omni.ja 8 % larger, its pieces packed alone favour
// copies). A ninth that writes the piece as literals alone made libxul.so
// 0.8 % smaller, omni.ja 2.6 % larger and the build slower.
// Yet dense tables and libcrypto.so.3 pack smaller at full worth, so a
// compressed build also tries these on files of up to 16 MiB
// (pack/payload_builder.cc).
inline constexpr DiffWeights kPackedWeightings[] = {{12, 1, 16, 4}, {64, 5, 16, 4}, {12, 1, 4, 4}, {128, 4, 0, 4}};
inline constexpr DiffWeights kFullWorthWeightings[] = {{}, {64, 5}, {12, 1, 4}, {128, 4, 0}};

// Copies come from anywhere in the old file, found through an index of its
// 8-byte strings; scattered changed bytes keep the current copy alignment
// as REPLACE; the rest is ADD. A new alignment is taken only where it saves
// more than its move costs. The source position never leaves [0, old size].
// Files of 2 MiB or more are cut into pieces of 1 to 2 MiB, at points that
// depend on the file alone, and matched on up to threads threads (0: one
// per processor): the script is the same whatever the thread count.
EditScript diff(std::span<const uint8_t> old_file, std::span<const uint8_t> new_file, unsigned threads = 0,
                DiffWeights weights = {});

// What a script costs, to choose between weightings: piece is the part of
// the new file it rebuilds, whose bytes its literals are.
using ScriptPrice = std::function<size_t(const EditScript& script, std::span<const uint8_t> piece)>;

// As diff(), but each piece of the new file (of 256 to 512 KiB here) is
// diffed with each of weightings (side by side, on one index of the old
// file) and the script price finds cheapest is kept, the first of equals:
// the script is the same whatever the thread count.
EditScript diff_cheapest(std::span<const uint8_t> old_file, std::span<const uint8_t> new_file,
                         std::span<const DiffWeights> weightings, const ScriptPrice& price, unsigned threads = 0);

// diff_cheapest with each of groups, one script each, the same as one call
// for each: on one index of the old file and one set of threads, all the
// walks over a piece together, so they share its lookups in the index and
// the prices of the scripts they make alike.
std::vector<EditScript> diff_cheapest_each(std::span<const uint8_t> old_file, std::span<const uint8_t> new_file,
                                           std::span<const std::span<const DiffWeights>> groups,
                                           const ScriptPrice& price, unsigned threads = 0);

}  // namespace haldrun::pack

/*
 * Splits a mapping into at most four consecutive parts and hands each to run_side_by_side, for
 * page advice or a CRC; the CRCs are then joined in file order.
 */
#include "engine/files/mapped_parts.h"

#include <algorithm>
#include <thread>

#include "engine/format/crc.h"
#include "engine/format/format.h"
#include "engine/common/side_by_side.h"
#include "host/disk.h"

namespace haldrun {

namespace {

constexpr size_t kMostParts = 4;
struct Parts {
  size_t count;
  size_t size;  // of each but the last, whole pages of any size up to 2 MiB
  host::MappedFile part(const host::MappedFile& m, size_t i) const {
    // Sizes rounded up can use the bytes up early, leaving late parts empty: 5 MiB in four gives
    // 2, 2, 1 and 0 MiB.
    size_t start = std::min(m.size, i * size);
    return {m.data + start, std::min(size, m.size - start)};
  }
};

Parts parts_of(const host::MappedFile& m) {
  constexpr size_t kAlign = 2 << 20;
  // hardware_concurrency may return 0 when it cannot tell; the clamp keeps that out of the
  // division.
  size_t count = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMostParts);
  size_t size = ((m.size + count - 1) / count + kAlign - 1) / kAlign * kAlign;
  return {count, size};
}

}  // namespace

void bring_in_parts(const host::MappedFile& m) {
  Parts parts = parts_of(m);
  run_side_by_side(parts.count, [&](size_t i) { host::advise(parts.part(m, i), host::Access::Now); });
}

uint32_t crc_in_parts(const host::MappedFile& m) {
  Parts parts = parts_of(m);
  uint32_t crcs[kMostParts] = {};
  run_side_by_side(parts.count, [&](size_t i) {
    host::MappedFile part = parts.part(m, i);
    crcs[i] = crc_extend(0, part.data, part.size);
  });
  uint32_t crc = crcs[0];
  // Each part's CRC began at 0, so joining needs the length of the part appended.
  for (size_t i = 1; i < parts.count; ++i) crc = crc::combine(crc, crcs[i], parts.part(m, i).size);
  return crc;
}

void let_go_in_parts(const host::MappedFile& m) {
  Parts parts = parts_of(m);
  run_side_by_side(parts.count, [&](size_t i) { host::advise(parts.part(m, i), host::Access::Done); });
}

}  // namespace haldrun

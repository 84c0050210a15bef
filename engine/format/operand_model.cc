/*
 * Codes a name as a reference to one written earlier, and keeps with each name the stamp last
 * checked for it. Names get a running index into a ring table of the latest kNameTableSize.
 * Splitter and joiner both call used() after each name, in the same order, so a code finds the
 * same entry on both sides.
 */
#include "engine/format/operand_model.h"

#include <algorithm>

namespace haldrun {

const OperandModel::Entry* OperandModel::entry(int64_t index) const {
  // An index older than this has had its place in the ring taken by a newer name.
  if (index < 0 || index >= written_ || written_ - index > int64_t(kNameTableSize)) return nullptr;
  return &table_[size_t(index % int64_t(kNameTableSize))];
}

int64_t OperandModel::referred(NameSlot slot, Code code) const {
  // A far of 0 is the newest name; near codes count from the slot's last one, so kNameNext - 1 is
  // that same name again.
  if (code.code == kNameFar) return written_ - 1 - code.far;
  return last_[size_t(slot)] + 1 + (int(code.code) - int(kNameNext));
}

const std::string* OperandModel::named(NameSlot slot, Code code) const {
  if (code.code == kNameWritten) return nullptr;
  const Entry* e = entry(referred(slot, code));
  return e ? &e->name : nullptr;
}

// The nearest first: the next name, the same again, then further out; the
// newest of the table's copies where none is near.
OperandModel::Code OperandModel::code_for(NameSlot slot, std::string_view name) const {
  constexpr int reach = 255 - kNameNext;
  for (int distance = 0; distance <= reach; ++distance)
    for (int sign : {-1, 1}) {
      int code = int(kNameNext) + sign * distance;
      if ((distance == 0 && sign > 0) || code < kNameNearest) continue;
      const std::string* n = named(slot, {uint8_t(code), 0});
      if (n && *n == name) return {uint8_t(code), 0};
    }
  int64_t oldest = std::max<int64_t>(0, written_ - int64_t(kNameTableSize));
  for (int64_t index = written_ - 1; index >= oldest; --index)
    if (entry(index)->name == name) return {kNameFar, uint16_t(written_ - 1 - index)};
  return {};
}

void OperandModel::used(NameSlot slot, Code code, std::string_view name) {
  if (code.code != kNameWritten) {
    // A reference adds no entry: it only moves the slot, so that the name written after it is
    // next.
    last_[size_t(slot)] = referred(slot, code);
    return;
  }
  if (table_.empty()) table_.resize(kNameTableSize);
  // Starts unchecked, so the overwritten name's stamp is not taken for this one's.
  table_[size_t(written_ % int64_t(kNameTableSize))] = Entry{std::string(name), {}, false};
  last_[size_t(slot)] = written_++;
}

uint32_t OperandModel::target_length() const {
  const Entry* e = entry(last_[size_t(NameSlot::OpenSource)] + 1);
  return e && e->checked ? e->stamp.length : 0;
}

FileStamp OperandModel::block_stamp() const {
  const Entry* e = entry(block_file_);
  return e && e->checked ? e->stamp : FileStamp{};
}

void OperandModel::source_opened() {
  if (block_file_ < 0) block_file_ = last_[size_t(NameSlot::OpenSource)];
}

void OperandModel::checked(FileStamp new_stamp) {
  // Without this, a name gone from the ring would stamp its successor.
  if (!entry(last_[size_t(NameSlot::Check)])) return;
  Entry& e = table_[size_t(last_[size_t(NameSlot::Check)] % int64_t(kNameTableSize))];
  e.stamp = new_stamp;
  e.checked = true;
}

}  // namespace haldrun

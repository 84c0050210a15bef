#include "pack/edit_script.h"

namespace haldrun::pack {

namespace {

// Opcode and count operand of each piece of a run split at 65794.
size_t run_header_cost(uint64_t count) {
  size_t cost = 0;
  while (count > 0) {
    uint32_t piece = uint32_t(count < kMaxLongCount ? count : kMaxLongCount);
    cost += 1 + count_operand_size(*length_class_for(piece));
    count -= piece;
  }
  return cost;
}

}  // namespace

size_t literal_cost(uint64_t count) { return run_header_cost(count) + size_t(count); }
size_t copy_cost(uint64_t count) { return run_header_cost(count); }

void EditScript::copy(uint64_t count) {
  if (count == 0) return;
  if (!edits_.empty() && edits_.back().kind == Edit::Kind::Copy) {
    edits_.back().amount += int64_t(count);
    return;
  }
  edits_.push_back({Edit::Kind::Copy, int64_t(count)});
}

void EditScript::literals(Edit::Kind kind, uint64_t new_offset, uint64_t count) {
  if (count == 0) return;
  if (!edits_.empty()) {
    Edit& last = edits_.back();
    if (last.kind == kind && last.new_offset + uint64_t(last.amount) == new_offset) {
      last.amount += int64_t(count);
      return;
    }
  }
  edits_.push_back({kind, int64_t(count), new_offset});
}

void EditScript::add(uint64_t new_offset, uint64_t count) { literals(Edit::Kind::Add, new_offset, count); }
void EditScript::replace(uint64_t new_offset, uint64_t count) {
  literals(Edit::Kind::Replace, new_offset, count);
}

void EditScript::move(int64_t delta) {
  if (delta == 0) return;
  if (!edits_.empty() && edits_.back().kind == Edit::Kind::Move) {
    edits_.back().amount += delta;
    if (edits_.back().amount == 0) edits_.pop_back();
    return;
  }
  edits_.push_back({Edit::Kind::Move, delta});
}

size_t EditScript::encoded_size() const {
  size_t size = 0;
  for (const Edit& e : edits_) {
    switch (e.kind) {
      case Edit::Kind::Copy: size += copy_cost(uint64_t(e.amount)); break;
      case Edit::Kind::Add:
      case Edit::Kind::Replace: size += literal_cost(uint64_t(e.amount)); break;
      case Edit::Kind::Move: size += move_cost(e.amount); break;
    }
  }
  return size;
}

void EditScript::write_to(PayloadWriter& out, std::span<const uint8_t> new_file) const {
  for (const Edit& e : edits_) {
    auto bytes = [&] { return new_file.subspan(size_t(e.new_offset), size_t(e.amount)); };
    switch (e.kind) {
      case Edit::Kind::Copy: out.copy(uint64_t(e.amount)); break;
      case Edit::Kind::Add: out.add(bytes()); break;
      case Edit::Kind::Replace: out.replace(bytes()); break;
      case Edit::Kind::Move: out.move(e.amount); break;
    }
  }
}

}  // namespace haldrun::pack

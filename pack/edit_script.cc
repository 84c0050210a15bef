#include "pack/edit_script.h"

#include "engine/format/replace_difference.h"

namespace haldrun::pack {

size_t literal_cost(uint64_t count) { return run_size(count, true); }
size_t copy_cost(uint64_t count) { return run_size(count, false); }

void EditScript::append(Edit::Kind kind, int64_t amount) {
  if (amount == 0) return;
  if (!edits_.empty() && edits_.back().kind() == kind) {
    edits_.back().grow(amount);
    if (edits_.back().amount() == 0) edits_.pop_back();  // moves that cancel
    return;
  }
  edits_.emplace_back(kind, amount);
}

void EditScript::copy(uint64_t count) { append(Edit::Kind::Copy, int64_t(count)); }
void EditScript::add(uint64_t count) { append(Edit::Kind::Add, int64_t(count)); }
void EditScript::replace(uint64_t count) { append(Edit::Kind::Replace, int64_t(count)); }
void EditScript::move(int64_t delta) { append(Edit::Kind::Move, delta); }

void EditScript::append_script(const EditScript& other) {
  // Going through append lets a seam close further than one edit: copy 5, move 3 followed by move
  // -3, copy 2 becomes a single copy of 7.
  for (const Edit& e : other.edits_) append(e.kind(), e.amount());
}

size_t EditScript::encoded_size() const {
  size_t size = 0;
  for (const Edit& e : edits_) {
    switch (e.kind()) {
      case Edit::Kind::Copy: size += copy_cost(uint64_t(e.amount())); break;
      case Edit::Kind::Add:
      case Edit::Kind::Replace: size += literal_cost(uint64_t(e.amount())); break;
      case Edit::Kind::Move: size += move_cost(e.amount()); break;
    }
  }
  return size;
}

void EditScript::write_to(PayloadWriter& out, std::span<const uint8_t> new_file) const {
  size_t written = 0;  // of the new file, so far
  for (const Edit& e : edits_) {
    size_t count = size_t(e.amount());
    switch (e.kind()) {
      case Edit::Kind::Copy: out.copy(count); break;
      case Edit::Kind::Add: out.add(new_file.subspan(written, count)); break;
      case Edit::Kind::Replace: out.replace(new_file.subspan(written, count)); break;
      // A move yields no bytes of the new file, so continue leaves written alone; count,
      // meaningless for a negative move, is not used.
      case Edit::Kind::Move: out.move(e.amount()); continue;
    }
    written += count;
  }
}

}  // namespace haldrun::pack

namespace haldrun::pack {

// The differ keeps the source position within [0, old size] except for
// REPLACE, which may run past the end.
void EditScript::write_differences_to(PayloadWriter& out, std::span<const uint8_t> new_file,
                                      std::span<const uint8_t> old_file) const {
  size_t written = 0;
  int64_t position = 0;
  std::vector<uint8_t> differences;
  for (const Edit& e : edits_) {
    size_t count = size_t(e.amount());
    switch (e.kind()) {
      case Edit::Kind::Copy: out.copy(count); break;
      case Edit::Kind::Add: out.add(new_file.subspan(written, count)); break;
      case Edit::Kind::Replace:
        differences.resize(count);
        for (size_t i = 0; i < count; ++i) {
          uint64_t at = uint64_t(position) + i;
          uint8_t old = at < old_file.size() ? old_file[at] : kPastOldEnd;
          differences[i] = replace_difference(DifferenceKind::Subtracted, new_file[written + i], old);
        }
        out.replace(differences);
        break;
      case Edit::Kind::Move:
        out.move(e.amount());
        position += e.amount();
        continue;
    }
    if (e.kind() != Edit::Kind::Add) position += int64_t(count);
    written += count;
  }
}

}  // namespace haldrun::pack

#include "pack/joined_sources.h"

#include <algorithm>

namespace haldrun::pack {

namespace {

class Splitter {
 public:
  explicit Splitter(const std::vector<uint64_t>& sizes) {
    uint64_t at = 0;
    for (uint64_t size : sizes) starts_.push_back(at), at += size;
  }

  void move(int64_t delta) { position_ += delta; }
  void add(uint64_t count) {
    if (out_.empty()) leading_adds_ += count;
    else out_.back().script.add(count);
    new_position_ += count;
  }
  // A copy or a replace: it reads (or skips) the file under the position.
  void read(Edit::Kind kind, uint64_t count) {
    while (count > 0) {
      size_t file = file_at(uint64_t(position_));
      EditScript& script = stretch_for(file);
      uint64_t room = file + 1 < starts_.size() ? starts_[file + 1] - uint64_t(position_) : count;
      uint64_t piece = std::min(count, room);
      if (kind == Edit::Kind::Copy) script.copy(piece);
      else script.replace(piece);
      position_ += int64_t(piece);
      reached_ = position_;
      new_position_ += piece;
      count -= piece;
    }
  }

  std::vector<SourceStretch> finish() {
    if (out_.empty()) {
      out_.push_back({0, 0, 0, {}});
      out_.back().script.add(leading_adds_);
    }
    out_.back().new_end = new_position_;
    return std::move(out_);
  }

 private:
  // A position at a file's end is the next file's start.
  size_t file_at(uint64_t position) const {
    return size_t(std::upper_bound(starts_.begin(), starts_.end(), position) - starts_.begin()) - 1;
  }

  // The script of file's stretch, at the position: a new stretch when the
  // file changes, else the one under way, moved.
  EditScript& stretch_for(size_t file) {
    if (out_.empty() || out_.back().source != file) {
      if (!out_.empty()) out_.back().new_end = new_position_;
      out_.push_back({file, new_position_, new_position_, {}});
      if (out_.size() == 1) out_.back().script.add(leading_adds_), out_.back().new_start = 0;
      out_.back().script.move(position_ - int64_t(starts_[file]));
    } else if (position_ != reached_) {
      out_.back().script.move(position_ - reached_);
    }
    reached_ = position_;
    return out_.back().script;
  }

  std::vector<uint64_t> starts_;
  std::vector<SourceStretch> out_;
  int64_t position_ = 0;  // in the joined files, every move made
  int64_t reached_ = 0;   // where the stretch under way stands
  uint64_t new_position_ = 0;
  uint64_t leading_adds_ = 0;
};

}  // namespace

std::vector<SourceStretch> split_by_source(const EditScript& script, const std::vector<uint64_t>& sizes) {
  Splitter splitter(sizes);
  for (const Edit& e : script.edits()) {
    switch (e.kind()) {
      case Edit::Kind::Move: splitter.move(e.amount()); break;
      case Edit::Kind::Add: splitter.add(uint64_t(e.amount())); break;
      case Edit::Kind::Copy:
      case Edit::Kind::Replace: splitter.read(e.kind(), uint64_t(e.amount())); break;
    }
  }
  return splitter.finish();
}

}  // namespace haldrun::pack

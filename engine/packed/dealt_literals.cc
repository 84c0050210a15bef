#include "engine/packed/dealt_literals.h"

#include "engine/format/format.h"

namespace haldrun {

namespace {

// The frames' packed lengths, where they fill the part after the table.
std::vector<PackedPart> frame_parts(const host::File& file, PackedPart part, const LiteralDeal& deal) {
  size_t table_size = size_t(deal_table_size(deal));
  uint8_t table[4 * kMostLiteralStreams];
  if (part.size < table_size || file.read_at(table, table_size, part.offset) != long(table_size)) return {};
  std::vector<PackedPart> parts;
  uint64_t at = table_size;
  for (uint32_t i = 0; i < deal.streams; ++i) {
    uint32_t size = decode_u32le(table + 4 * i);
    if (size > part.size - at) return {};
    parts.push_back({part.offset + at, size});
    at += size;
  }
  if (at != part.size) return {};
  return parts;
}

}  // namespace

std::vector<DealtFrame> plan_dealt(const host::File& file, PackedPart part, const LiteralDeal& deal,
                                   uint64_t data_length) {
  std::vector<DealtFrame> frames;
  uint64_t literals = 0;
  for (PackedPart frame : frame_parts(file, part, deal)) {
    FrameHeader header = read_frame_header(file, frame, literal_window_log(deal.streams));
    if (header.decoder_size == 0 || header.content_size > data_length) return {};
    literals += header.content_size;
    frames.push_back({frame, header});
  }
  if (literals > data_length) return {};
  for (uint32_t i = 0; i < frames.size(); ++i)
    if (frames[i].header.content_size != dealt_length(deal, literals, i)) return {};
  return frames;
}

size_t dealt_memory(const std::vector<DealtFrame>& frames) {
  size_t memory = 0;
  for (const DealtFrame& f : frames) memory += FrameRing::memory_needed(f.header);
  return memory;
}

DealtLiterals::DealtLiterals(const host::File& file, const std::vector<DealtFrame>& frames, const LiteralDeal& deal,
                             DecoderMemory& memory)
    : chunk_(deal.chunk), chunk_left_(deal.chunk) {
  int window_log = literal_window_log(deal.streams);
  for (const DealtFrame& f : frames)
    rings_.push_back(
        std::make_unique<FrameRing>(file, f.part, window_log, f.header, memory, f.header.content_size));
}

void DealtLiterals::start() {
  for (auto& ring : rings_) ring->start();
}

bool DealtLiterals::next_piece(const uint8_t*& begin, const uint8_t*& end) {
  if (rings_.empty()) return false;
  if (chunk_left_ == 0) {
    current_ = (current_ + 1) % rings_.size();
    chunk_left_ = chunk_;
  }
  if (!rings_[current_]->next_piece_most(begin, end, chunk_left_)) return false;
  chunk_left_ -= uint64_t(end - begin);
  return true;
}

}  // namespace haldrun

#include "engine/packed/packed_stream.h"

#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/packed/dealt_literals.h"
#include "engine/packed/decoder_memory.h"
#include "engine/packed/filled_ahead.h"
#include "engine/format/envelope.h"
#include "engine/packed/frame_ring.h"
#include "engine/format/interleave.h"
#include "engine/packed/packed_at_once.h"
#include "engine/packed/zstd_frame.h"
#include "engine/common/abort.h"
#include "engine/common/texts.h"
#include "host/thread.h"

namespace haldrun {

namespace {

// The bytes a stream filled on its reader's thread holds at a time: a
// frame packed in few bytes.
constexpr size_t kCommandPiece = 64 << 10;
constexpr size_t kPartPiece = 32 << 10;
constexpr size_t kLiteralPiece = 128 << 10;
constexpr size_t kInputSize = FrameDecoder::kInputSize;
// A stream packed in fewer bytes is decoded on its reader's thread, as it
// reads: starting a thread for it would cost more than it saves.
constexpr uint64_t kOwnThreadFrom = 64 << 10;
// A payload packed in fewer bytes, whose streams are at most this long, is
// decoded whole at its first read (packed_at_once.h).
constexpr uint64_t kAtOnceLongest = 2 << 20;

// A command stream at most this long is decoded once, whole, for both of
// its readers (WholeCommands); a longer one twice, round rings, each on a
// thread of its own.
constexpr uint32_t kWholeCommandsLongest = 2 << 20;

// The joined data stream is filled ahead of the run, on a thread of its
// own, in slots of kJoinSlot bytes (filled_ahead.h), where the process may
// run on more than two processors: joined on the run's thread as it read,
// the demo ran 1.47 times as long as its plain payload, so 1.13 times (in
// turn, 15 runs each at a load of 13; the gain shrinks as the load grows);
// dense and libcrypto.so.3 gain a sixth. On two the frames' decoders keep
// the other processor busy, and the join's thread would take its time
// from them, but for a payload dense in commands, whose run walks them
// twice on its thread (once joining): dense ran 1.69 times as long as its
// plain payload, so 1.49 (in turn, 21 runs each at a load of 15), where
// omni.ja (a command for 19 data bytes) went from 1.12 to 1.23 and the
// demo (for 150) from 2.3 to 2.5.
constexpr size_t kJoinSlot = 128 << 10;
constexpr size_t kDataPiece = 128 << 10;
constexpr unsigned kJoinAheadFrom = 3;  // processors
constexpr uint32_t kDenseDataPerCommand = 4;  // data bytes, at most

// The frames' rings in large pages (decoder_memory.h) where the process
// may run on two processors or fewer, where the run is bound by its
// processor time: the demo's rings took 2,960 faults, 7 % of it; in large
// pages, the demo ran 2.05 times as long as its plain payload on two
// processors where it ran 2.35 times, omni.ja 1.10 where 1.20 (in turn,
// 21 runs each at a load of 10). On more, a ring's first large page,
// cleared whole before its decoder's first byte, holds the start up: the
// demo ran 1.35 times as long as its plain payload on 15, where 1.07.
constexpr unsigned kLargePagesUpTo = 2;  // processors

}  // namespace

bool joins_ahead(unsigned processors, uint32_t command_length, uint32_t data_length) {
  if (processors >= kJoinAheadFrom) return true;
  return processors == 2 && uint64_t(command_length) * kDenseDataPerCommand >= data_length;
}

namespace {

class FrameFiller : public Filler {
 public:
  template <typename... Args>
  explicit FrameFiller(Args&&... args) : decoder_(std::forward<Args>(args)...) {}
  size_t fill(uint8_t* out, size_t size) override { return decoder_.fill(out, size); }

 private:
  FrameDecoder decoder_;
};

// A stream filled on its reader's thread, a piece at a time, as it reads,
// up to its length or where its filler ends. The memory, where the stream
// holds it, goes after the filler's threads.
class PackedStream : public StartedSource {
 public:
  PackedStream(std::unique_ptr<Filler> filler, size_t piece_size, uint32_t length, DecoderMemory& memory,
               std::shared_ptr<DecoderMemory> held = nullptr)
      : held_(std::move(held)),
        filler_(std::move(filler)),
        piece_size_(piece_size),
        piece_(memory.take(piece_size)),
        left_(length) {}
  ~PackedStream() override { filler_.reset(); }

  void start() override { filler_->start(); }

  bool next_piece(const uint8_t*& begin, const uint8_t*& end) override {
    if (filler_->in_place(begin, end, left_)) {
      left_ -= uint32_t(end - begin);
      return true;
    }
    size_t room = std::min<size_t>(piece_size_, left_);
    size_t used = 0;
    do used = room ? filler_->fill(piece_, room) : 0;
    while (used == 0 && room && filler_->paused());
    left_ -= uint32_t(used);
    begin = piece_;
    end = begin + used;
    return used > 0;
  }

 private:
  std::shared_ptr<DecoderMemory> held_;
  std::unique_ptr<Filler> filler_;
  size_t piece_size_;
  uint8_t* piece_;
  uint32_t left_;  // of the stream's length, not yet filled
};

// The command stream decoded once, on a thread of its own, straight into
// memory that holds all of it: the run and the join of the data stream
// read the same bytes as they come, each at its own pace, and neither
// waits for the other. It ends at its length or where its frame does.
class WholeCommands {
 public:
  WholeCommands(const host::File& file, PackedPart part, uint32_t length, size_t decoder_size,
                std::shared_ptr<DecoderMemory> memory)
      : memory_(std::move(memory)),
        bytes_(memory_->take(length)),
        length_(length),
        decoder_(file, part, kCommandWindowLog, decoder_size, *memory_, true) {}

  ~WholeCommands() { thread_.stop(mutex_, decoded_grew_, stopping_); }

  // A thread the system will not start ends the run at the next read:
  // the readers are on two threads, and neither may decode for the other.
  void start() {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    if (!thread_.start([this] { decode_all(); })) unstarted_ = finished_ = true;
  }

  const uint8_t* bytes() const { return bytes_; }
  // How many bytes are decoded, once more than at are or the stream ended.
  size_t decoded_past(size_t at) {
    std::unique_lock lock(mutex_);
    decoded_grew_.wait(lock, [&] { return decoded_ > at || finished_; });
    if (unstarted_) abort_patch(texts::kOutOfMemory);
    return decoded_;
  }

 private:
  void decode_all() {
    ZSTD_outBuffer to{bytes_, length_, 0};
    for (bool more = true; more;) {
      more = decoder_.step(to);
      std::lock_guard lock(mutex_);
      decoded_ = to.pos;
      more = more && !stopping_;
      finished_ = !more;
      decoded_grew_.notify_all();
    }
  }

  std::shared_ptr<DecoderMemory> memory_;  // goes after the thread
  uint8_t* bytes_;
  size_t length_;
  FrameDecoder decoder_;

  std::mutex mutex_;
  std::condition_variable decoded_grew_;
  size_t decoded_ = 0;
  bool started_ = false;
  bool unstarted_ = false;  // the system would not start the thread
  bool finished_ = false;
  bool stopping_ = false;
  host::OwnedThread thread_;
};

// One reader of the whole command stream; the first to start starts its
// decoding.
class CommandReader : public StartedSource {
 public:
  explicit CommandReader(std::shared_ptr<WholeCommands> whole) : whole_(std::move(whole)) {}
  void start() override { whole_->start(); }
  bool next_piece(const uint8_t*& begin, const uint8_t*& end) override {
    size_t decoded = whole_->decoded_past(at_);
    if (decoded <= at_) return false;
    begin = whole_->bytes() + at_;
    end = whole_->bytes() + decoded;
    at_ = decoded;
    return true;
  }

 private:
  std::shared_ptr<WholeCommands> whole_;
  size_t at_ = 0;
};

// How a frame is decoded, from its header: on a thread of its own straight
// into its window (FrameRing), or round a ring of pieces, on its reader's
// thread where it is packed in few bytes.
struct FramePlan {
  PackedPart part;
  int window_log;
  FrameHeader header;

  // A frame whose header is damaged, or asks for a window past its limit,
  // gets no decoder there, and ends at its first byte.
  bool in_window() const { return part.size >= kOwnThreadFrom; }
  // What its decoding takes of the decoders' memory, its ring's included.
  size_t memory(size_t piece_size) const {
    if (in_window()) return FrameRing::memory_needed(header);
    return DecoderMemory::rounded(piece_size) + kInputSize + DecoderMemory::rounded(header.decoder_size);
  }
};

struct Plans {
  FramePlan commands, operands, seeks, literals;  // literals: where they are one frame
  LiteralDeal deal;
  std::vector<DealtFrame> dealt;   // where they are dealt
  std::optional<FramePlan> names;  // where the names and stamps are modelled
};

Plans plans_of(const host::File& file, const PackedLayout& layout) {
  auto plan = [&](PackedPart part, int window_log) {
    return FramePlan{part, window_log, read_frame_header(file, part, window_log)};
  };
  const LiteralDeal& deal = layout.literal_deal;
  Plans plans{plan(layout.commands, kCommandWindowLog), plan(layout.data.operands, kOperandWindowLog),
              plan(layout.data.seeks, kSeekWindowLog), FramePlan{layout.data.literals, kLiteralWindowLog, {}}, deal,
              {}, std::nullopt};
  if (dealt(deal)) plans.dealt = plan_dealt(file, layout.data.literals, deal, layout.data_length);
  else plans.literals = plan(layout.data.literals, kLiteralWindowLog);
  if (layout.modelled_operands) plans.names = plan(layout.data.names, kOperandWindowLog);
  return plans;
}

bool commands_whole(const PackedLayout& layout) { return layout.command_length <= kWholeCommandsLongest; }

// Every decoding as it is planned, the join's slots where it runs ahead:
// the block is taken once, its pages only as they are used.
size_t memory_needed(const Plans& p, const PackedLayout& layout, bool ahead) {
  size_t commands = commands_whole(layout) ? DecoderMemory::rounded(layout.command_length) + kInputSize +
                                                 DecoderMemory::rounded(p.commands.header.decoder_size)
                                           : 2 * p.commands.memory(kCommandPiece);
  size_t literals = dealt(p.deal) ? dealt_memory(p.dealt) : p.literals.memory(kLiteralPiece);
  size_t names = p.names ? p.names->memory(kPartPiece) : 0;
  size_t data = ahead ? FilledAhead::memory_needed(kJoinSlot) : DecoderMemory::rounded(kDataPiece);
  return data + commands + p.operands.memory(kPartPiece) + p.seeks.memory(kPartPiece) + literals + names;
}

// A stream of frame, up to length bytes; the memory is held by held, when
// given, until it goes.
std::unique_ptr<StartedSource> frame_stream(const host::File& file, const FramePlan& frame, size_t piece_size,
                                            DecoderMemory& memory, uint32_t length = UINT32_MAX,
                                            std::shared_ptr<DecoderMemory> held = nullptr) {
  if (frame.in_window())
    return std::make_unique<FrameRing>(file, frame.part, frame.window_log, frame.header, memory, length,
                                       std::move(held));
  auto filler = std::make_unique<FrameFiller>(file, frame.part, frame.window_log, frame.header.decoder_size, memory);
  return std::make_unique<PackedStream>(std::move(filler), piece_size, length, memory, std::move(held));
}

// The command stream for the run and for the join.
struct CommandSources {
  std::unique_ptr<StartedSource> run, join;
};

CommandSources command_sources(const host::File& run_file, const host::File& join_file, const PackedLayout& layout,
                               const FramePlan& frame, const std::shared_ptr<DecoderMemory>& memory) {
  if (commands_whole(layout)) {
    auto whole = std::make_shared<WholeCommands>(join_file, layout.commands, layout.command_length,
                                                 frame.header.decoder_size, memory);
    return {std::make_unique<CommandReader>(whole), std::make_unique<CommandReader>(whole)};
  }
  // Each reads the stream up to its length, the walk too.
  return {frame_stream(run_file, frame, kCommandPiece, *memory, layout.command_length, memory),
          frame_stream(join_file, frame, kCommandPiece, *memory, layout.command_length)};
}

std::unique_ptr<StartedSource> literal_stream(const host::File& file, const Plans& plans, DecoderMemory& memory) {
  if (dealt(plans.deal)) return std::make_unique<DealtLiterals>(file, plans.dealt, plans.deal, memory);
  return frame_stream(file, plans.literals, kLiteralPiece, memory);
}

class DataJoiner : public Filler {
 public:
  // Each part is a stream of its own; its length is not kept, and it ends
  // where its frame does.
  DataJoiner(const host::File& file, const Plans& plans, DecoderMemory& memory, std::unique_ptr<StartedSource> commands,
             const PackedLayout& layout)
      : commands_(std::move(commands)),
        operands_(frame_stream(file, plans.operands, kPartPiece, memory)),
        seeks_(frame_stream(file, plans.seeks, kPartPiece, memory)),
        literals_(literal_stream(file, plans, memory)),
        names_(plans.names ? frame_stream(file, *plans.names, kPartPiece, memory) : nullptr),
        join_(*commands_, {*operands_, *seeks_, *literals_, names_.get()}, layout.filtered_literals,
              layout.modelled_operands) {}
  void start() override {
    literals_->start();  // the slowest first
    commands_->start();
    operands_->start();
    seeks_->start();
    if (names_) names_->start();
  }
  size_t fill(uint8_t* out, size_t size) override { return join_.fill_some(out, size); }
  bool paused() const override { return join_.paused(); }
  // Joined on the run's thread, a long ADD's literals go to the run where
  // their frame's decoder left them: the run holds them until it asks for
  // more, and only then does the join read on.
  void hand_over_in_place() { join_.hand_over_in_place(); }
  bool in_place(const uint8_t*& begin, const uint8_t*& end, size_t most) override {
    return join_.in_place(begin, end, most);
  }

 private:
  std::unique_ptr<StartedSource> commands_;
  std::unique_ptr<StartedSource> operands_, seeks_, literals_, names_;
  Interleaver join_;
};

}  // namespace

PackedStreams decode_streams(const host::File& commands_file, const host::File& data_file, const PackedLayout& layout) {
  const PackedDataParts& parts = layout.data;
  uint64_t packed =
      uint64_t(parts.operands.size) + parts.names.size + parts.seeks.size + parts.literals.size + layout.commands.size;
  // Dealt literals are always decoded on their threads: only a payload
  // crafted so is dealt and small.
  if (packed < kOwnThreadFrom && uint64_t(layout.command_length) + layout.data_length <= kAtOnceLongest &&
      !dealt(layout.literal_deal))
    return decode_at_once(data_file, layout);
  Plans plans = plans_of(data_file, layout);
  bool ahead = joins_ahead(host::processors(), layout.command_length, layout.data_length);
  bool large_pages = host::processors() <= kLargePagesUpTo;
  auto memory = std::make_shared<DecoderMemory>(memory_needed(plans, layout, ahead), large_pages);
  CommandSources commands = command_sources(commands_file, data_file, layout, plans.commands, memory);
  auto joiner = std::make_unique<DataJoiner>(data_file, plans, *memory, std::move(commands.join), layout);
  std::unique_ptr<StartedSource> data;
  if (ahead)
    data = std::make_unique<FilledAhead>(std::move(joiner), kJoinSlot, layout.data_length, *memory, memory);
  else {
    joiner->hand_over_in_place();
    data = std::make_unique<PackedStream>(std::move(joiner), kDataPiece, layout.data_length, *memory, memory);
  }
  // The command stream first: the run's first command and the join's first
  // piece both wait for it.
  commands.run->start();
  data->start();
  return {std::move(commands.run), std::move(data)};
}

}  // namespace haldrun

#include "engine/format/payload_packer.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/format/filter_choice.h"
#include "host/thread.h"
#include "engine/format/interleave.h"

namespace haldrun {

namespace {

struct ContextFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// The compressor's threads: one per processor, at most 8 (each holds a
// match finder of about 100 MiB at level 18).
unsigned pack_workers() { return std::clamp(host::processors(), 1u, 8u); }

void set(ZSTD_CCtx* cctx, ZSTD_cParameter parameter, int value) {
  size_t r = ZSTD_CCtx_setParameter(cctx, parameter, value);
  if (ZSTD_isError(r)) throw std::runtime_error(std::string("the compressor refused a setting: ") + ZSTD_getErrorName(r));
}

// How a frame of length bytes is cut into jobs: their size, and the
// share of the window each sees of the bytes before it (the compressor's
// overlap log, 8 for half).
struct JobLayout {
  size_t job;
  int overlap_log;
};

// The window the compressor keeps for length bytes: no larger than they
// need.
int window_used(size_t length, int window_log) {
  int used = 10;
  while (used < window_log && (size_t(1) << used) < length) ++used;
  return used;
}

// Jobs of at least kLeastPackJob, and of half the frame where that is
// more, up to kPackJob; each sees as many bytes before it as it holds, at
// most half the window. So the demo's four literal frames of 4 MiB take two
// threads each, the dense table's 2.8 MB of literals three and its 1.7 MB
// of commands four: the payloads come out 0.16 % (demo) and 0.11 % (dense)
// larger than by jobs of kPackJob with half a window before each, omni.ja's
// 0.04 % smaller, the others the same. Jobs of 512 KiB in every frame under
// 4 MiB would cost the demo 0.5 %, omni.ja 0.3 %.
JobLayout job_layout(size_t length, int window_log) {
  size_t job = kLeastPackJob;
  while (job < kPackJob && job * 4 <= length) job *= 2;
  int window = window_used(length, window_log);
  int overlap = std::min(std::countr_zero(job), window - 1);
  return {job, 9 - (window - overlap)};
}

// The jobs a frame is packed by: the most of the compressor's threads it
// keeps busy. The compressor makes a job no shorter than its overlap.
size_t jobs_of(std::span<const uint8_t> stream, int window_log) {
  JobLayout layout = job_layout(stream.size(), window_log);
  size_t overlap = size_t(1) << std::max(0, window_used(stream.size(), window_log) - (9 - layout.overlap_log));
  size_t job = std::max(layout.job, overlap);
  return std::max<size_t>(1, (stream.size() + job - 1) / job);
}

void append_packed(std::vector<uint8_t>& out, std::span<const uint8_t> stream, int window_log, int level,
                   unsigned workers) {
  std::unique_ptr<ZSTD_CCtx, ContextFree> cctx(ZSTD_createCCtx());
  if (!cctx) throw std::runtime_error("out of memory for the compressor");
  set(cctx.get(), ZSTD_c_compressionLevel, level);
  set(cctx.get(), ZSTD_c_windowLog, window_log);
  set(cctx.get(), ZSTD_c_checksumFlag, 0);  // the envelope's CRC covers the packed bytes
  // Jobs on threads of the compressor's own: the bytes depend on the job
  // layout, never on the count of threads. A library built
  // without threads (Debian's static one, which the installer's tests
  // link) packs in one pass on this thread.
  if (!ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, int(std::max(1u, workers))))) {
    JobLayout layout = job_layout(stream.size(), window_log);
    set(cctx.get(), ZSTD_c_jobSize, int(layout.job));
    set(cctx.get(), ZSTD_c_overlapLog, layout.overlap_log);
  }
  size_t start = out.size();
  out.resize(start + ZSTD_compressBound(stream.size()));
  size_t n = ZSTD_compress2(cctx.get(), out.data() + start, out.size() - start, stream.data(), stream.size());
  if (ZSTD_isError(n)) throw std::runtime_error(std::string("the compressor failed: ") + ZSTD_getErrorName(n));
  out.resize(start + n);
}

uint32_t length32(size_t n, const char* what) {
  if (n > UINT32_MAX) throw std::runtime_error(std::string("the packed ") + what + " stream is longer than 4 GiB");
  return uint32_t(n);
}

// Chunk j of the literals to stream j % streams.
std::vector<std::vector<uint8_t>> dealt_streams(std::span<const uint8_t> literals, const LiteralDeal& d) {
  std::vector<std::vector<uint8_t>> streams(d.streams);
  for (uint32_t i = 0; i < d.streams; ++i) streams[i].reserve(size_t(dealt_length(d, literals.size(), i)));
  for (size_t at = 0, j = 0; at < literals.size(); at += d.chunk, ++j) {
    auto chunk = literals.subspan(at, std::min<size_t>(d.chunk, literals.size() - at));
    streams[j % d.streams].insert(streams[j % d.streams].end(), chunk.begin(), chunk.end());
  }
  return streams;
}

// One frame to pack: its bytes, its window, and once packed, what it is.
struct FrameJob {
  std::span<const uint8_t> bytes;
  int window_log;
  std::vector<uint8_t> packed;
};

void append_frames(std::vector<uint8_t>& out, const std::vector<FrameJob>& frames, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) out.insert(out.end(), frames[i].packed.begin(), frames[i].packed.end());
}

// Each of frames packed on its own at level, side by side on at most
// workers of the compressor's threads in all, the largest first: each takes
// as many of those free as it has jobs when its turn comes, the others wait
// for them to come free. A frame's bytes are the same on any count of
// threads, and where one will not start, the frame is packed here.
class FrameQueue {
 public:
  FrameQueue(const std::vector<FrameJob*>& frames, int level, unsigned workers)
      : queued_(frames), level_(level), free_(workers) {
    std::stable_sort(queued_.begin(), queued_.end(),
                     [](const FrameJob* a, const FrameJob* b) { return a->bytes.size() > b->bytes.size(); });
  }
  // Rethrows the first failure once every frame started has ended.
  void run() {
    std::list<host::OwnedThread> threads;
    for (FrameJob* next : queued_) {
      unsigned threads_for = 0;
      {
        std::unique_lock hold(lock_);
        changed_.wait(hold, [&] { return free_ > 0; });
        if (failure_) break;
        threads_for = unsigned(std::min<size_t>(free_, jobs_of(next->bytes, next->window_log)));
        free_ -= threads_for;
      }
      auto work = [this, next, threads_for] { pack(next, threads_for); };
      threads.emplace_back();
      if (!threads.back().start(work)) work();
    }
    threads.clear();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void pack(FrameJob* frame, unsigned threads) {
    std::exception_ptr failure;
    try {
      append_packed(frame->packed, frame->bytes, frame->window_log, level_, threads);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard hold(lock_);
    if (failure && !failure_) failure_ = failure;
    free_ += threads;
    changed_.notify_all();
  }

  std::vector<FrameJob*> queued_;
  int level_;
  std::mutex lock_;
  std::condition_variable changed_;
  unsigned free_;
  std::exception_ptr failure_;
};

void pack_frames(const std::vector<FrameJob*>& frames, int level, unsigned workers) {
  if (workers <= 1 || frames.size() <= 1) {
    for (FrameJob* f : frames) append_packed(f->packed, f->bytes, f->window_log, level, std::max(1u, workers));
    return;
  }
  FrameQueue(frames, level, workers).run();
}

std::vector<FrameJob*> every_frame(std::vector<FrameJob>& frames) {
  std::vector<FrameJob*> all;
  for (FrameJob& f : frames) all.push_back(&f);
  return all;
}

// A payload's parts as frames to pack, and its envelope so far. The frames
// point into its parts, its dealt literals and the payload's commands, so
// it stays where it is made.
struct FramedParts {
  SplitData parts;
  std::vector<std::vector<uint8_t>> streams;  // the literals dealt, if they are
  std::vector<FrameJob> frames;
  Envelope e;
  FramedParts() = default;
  FramedParts(const FramedParts&) = delete;
  FramedParts& operator=(const FramedParts&) = delete;
};

// The frames: operands, seeks, commands, the names where f.e says they are
// modelled, then the literals whole or each stream they are dealt into;
// the deal into f.e.
void frame_parts(FramedParts& f, std::span<const uint8_t> commands, const DealRule& rule) {
  f.e.deal = rule.for_literals(f.parts.literals.size());
  if (dealt(f.e.deal) && !sayable_deal(f.e.deal))
    throw std::runtime_error("the literals cannot be dealt so: the envelope cannot say it");
  if (dealt(f.e.deal)) f.streams = dealt_streams(f.parts.literals, f.e.deal);
  f.frames = {{f.parts.operands, kOperandWindowLog, {}}, {f.parts.seeks, kSeekWindowLog, {}},
              {commands, kCommandWindowLog, {}}};
  if (f.e.modelled) f.frames.push_back({f.parts.names, kOperandWindowLog, {}});
  if (f.streams.empty()) f.frames.push_back({f.parts.literals, kLiteralWindowLog, {}});
  for (const std::vector<uint8_t>& s : f.streams) f.frames.push_back({s, literal_window_log(f.e.deal.streams), {}});
}

// The four parts packed, one after another, their lengths into e; the
// names' frame in the operands part where e says they are modelled.
std::vector<uint8_t> joined_frames(const std::vector<FrameJob>& frames, Envelope& e) {
  const size_t literals_from = e.modelled ? 4 : 3;
  std::vector<uint8_t> out;
  auto append_length = [&](const FrameJob& frame, const char* what) {
    uint8_t size[4];
    encode_u32le(size, length32(frame.packed.size(), what));
    out.insert(out.end(), size, size + 4);
  };
  if (e.modelled) {
    append_length(frames[3], "name");
    append_frames(out, frames, 3, 4);
  }
  append_frames(out, frames, 0, 1);
  e.packed_operands = length32(out.size(), "operand");
  append_frames(out, frames, 1, 2);
  e.packed_seeks = length32(out.size() - seeks_offset(e), "seek");
  for (size_t i = literals_from; dealt(e.deal) && i < frames.size(); ++i) append_length(frames[i], "literal");
  append_frames(out, frames, literals_from, frames.size());
  e.packed_literals = length32(out.size() - literals_offset(e), "literal");
  append_frames(out, frames, 2, 3);
  e.packed_commands = length32(out.size() - commands_offset(e), "command");
  return out;
}

// The data stream the parts make, up to limit bytes; the targets' filters
// onto filters_seen where it is given.
std::vector<uint8_t> rejoined(std::span<const uint8_t> commands, const SplitData& parts, size_t limit, bool filtered,
                              bool modelled, std::vector<uint8_t>* filters_seen = nullptr) {
  SpanSource walked(commands), operands(parts.operands), seeks(parts.seeks), literals(parts.literals),
      names(parts.names);
  Interleaver join(walked, {operands, seeks, literals, &names}, filtered, modelled);
  join.record_filters(filters_seen);
  std::vector<uint8_t> data(limit);
  data.resize(join.fill(data.data(), data.size()));
  return data;
}

// A whole frame, whatever its length, up to the largest stream a payload
// holds.
std::vector<uint8_t> unpack_one(std::span<const uint8_t> packed, const char* what) {
  unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > UINT32_MAX)
    throw std::runtime_error(std::string("damaged payload: its ") + what + " part has no length");
  std::unique_ptr<ZSTD_DCtx, ContextFree> dctx(ZSTD_createDCtx());
  if (!dctx) throw std::runtime_error("out of memory for the decompressor");
  std::vector<uint8_t> out(size);
  size_t n = ZSTD_decompressDCtx(dctx.get(), out.data(), out.size(), packed.data(), packed.size());
  if (ZSTD_isError(n) || n != size)
    throw std::runtime_error(std::string("damaged payload: its ") + what + " part does not decompress");
  return out;
}

// The literals part as its envelope deals it, its frames' lengths adding up
// to the chunks'.
std::vector<uint8_t> unpack_literals(std::span<const uint8_t> part, const LiteralDeal& d) {
  if (!dealt(d)) return unpack_one(part, "literal");
  std::vector<std::vector<uint8_t>> streams;
  uint64_t at = deal_table_size(d), literals = 0;
  for (uint32_t i = 0; i < d.streams; ++i) {
    uint32_t size = decode_u32le(part.data() + 4 * i);
    if (size > part.size() - at) throw std::runtime_error("damaged payload: its literal frames do not fit their part");
    streams.push_back(unpack_one(part.subspan(at, size), "literal"));
    literals += streams.back().size();
    at += size;
  }
  if (at != part.size()) throw std::runtime_error("damaged payload: its literal frames do not fill their part");
  std::vector<uint8_t> out;
  out.reserve(size_t(literals));
  std::vector<size_t> taken(d.streams, 0);
  for (uint32_t i = 0; i < d.streams; ++i)
    if (streams[i].size() != dealt_length(d, literals, i))
      throw std::runtime_error("damaged payload: its literal frames' lengths do not add up");
  for (size_t j = 0; out.size() < literals; ++j) {
    const std::vector<uint8_t>& s = streams[j % d.streams];
    size_t& from = taken[j % d.streams];
    size_t n = std::min<size_t>(d.chunk, s.size() - from);
    out.insert(out.end(), s.begin() + long(from), s.begin() + long(from + n));
    from += n;
  }
  return out;
}

}  // namespace

void require_compression() {}
bool compression_built() { return true; }

namespace {

struct Streams {
  std::span<const uint8_t> data, commands;
};
Streams streams_of(const std::vector<uint8_t>& plain) {
  Trailer t = decode_trailer(plain.data() + plain.size() - kTrailerSize);
  return {{plain.data(), t.datalen}, {plain.data() + t.datalen, t.cmdlen}};
}

// How the operands are coded: each target's literal filter (filter_choice.h),
// or none at all where filters is empty; the names and stamps modelled.
struct OperandCoding {
  std::vector<uint8_t> filters;
  bool modelled = false;
};

// The parts of plain's data stream as coding has them, checked by joining
// them again.
SplitData checked_split(std::span<const uint8_t> data, std::span<const uint8_t> commands, const OperandCoding& coding) {
  bool filtered = !coding.filters.empty();
  SplitData parts = split_data(data, commands, filtered ? &coding.filters : nullptr, coding.modelled);
  if (rejoined(commands, parts, data.size() + 1, filtered, coding.modelled) !=
      std::vector<uint8_t>(data.begin(), data.end()))
    throw std::runtime_error("the payload's data stream cannot be split into its parts and joined again");
  return parts;
}

// The payload plain framed as its envelope will say.
void frame_payload(FramedParts& f, const std::vector<uint8_t>& plain, const Packing& packing, bool differences,
                   const OperandCoding& coding = {}) {
  auto [data, commands] = streams_of(plain);
  f.parts = checked_split(data, commands, coding);
  f.e.modelled = coding.modelled;
  frame_parts(f, commands, packing.deal);
  f.e.data_length = uint32_t(data.size());
  f.e.command_length = uint32_t(commands.size());
  f.e.differences = differences;
  f.e.filtered = !coding.filters.empty();
}

// The frames, packed, in their envelope.
std::vector<uint8_t> enveloped(FramedParts& f) {
  std::vector<uint8_t> out = joined_frames(f.frames, f.e);
  append_envelope(out, f.e);
  return out;
}

std::vector<uint8_t> packed_payload(const std::vector<uint8_t>& plain, const Packing& packing, bool differences,
                                    const OperandCoding& coding = {}) {
  FramedParts f;
  frame_payload(f, plain, packing, differences, coding);
  pack_frames(every_frame(f.frames), packing.level, pack_workers());
  return enveloped(f);
}

// Per frame, whether the two ways differ there; elsewhere their bytes are
// the same.
std::vector<bool> frames_differing(const FramedParts& bytes, const FramedParts& differences) {
  std::vector<bool> differ;
  for (size_t i = 0; i < bytes.frames.size(); ++i)
    differ.push_back(!std::ranges::equal(bytes.frames[i].bytes, differences.frames[i].bytes));
  return differ;
}

// In hundredths: how much smaller one way of packing a payload must come
// out at kMeasureLevel for it to be packed alone at the payload's level.
// On every bench workload the way smaller there is the way smaller at 18
// (the demo's differences by 1.4 % there, 0.5 % at 18).
constexpr size_t kWayMargin = 1;

enum class Way { Bytes, Differences, Both };

// The frames of its own of each way, the bytes' first, to weigh them at
// kMeasureLevel.
std::vector<FrameJob> trial_frames(const FramedParts& bytes, const FramedParts& differences,
                                   const std::vector<bool>& differ) {
  std::vector<FrameJob> trials;
  for (const FramedParts* way : {&bytes, &differences})
    for (size_t i = 0; i < differ.size(); ++i)
      if (differ[i]) trials.push_back({way->frames[i].bytes, way->frames[i].window_log, {}});
  return trials;
}

// The way whose trial frames pack smaller by more than kWayMargin; Both
// where neither does, for the payload's level to decide.
Way clearly_smaller(const std::vector<FrameJob>& trials) {
  size_t as_bytes = 0, as_differences = 0;
  for (size_t i = 0; i < trials.size(); ++i)
    (i < trials.size() / 2 ? as_bytes : as_differences) += trials[i].packed.size();
  if (clearly_below(as_differences, as_bytes, kWayMargin)) return Way::Differences;
  if (clearly_below(as_bytes, as_differences, kWayMargin)) return Way::Bytes;
  return Way::Both;
}

// The smaller of the two ways packed at level, the differences where they
// tie: the frames they share once; of the others, those of the way that
// clearly packs smaller alone. The ways are weighed first, so that all the
// frames at level then share the compressor's threads, the largest first.
std::vector<uint8_t> smaller_way(FramedParts& bytes, FramedParts& differences, int level) {
  std::vector<bool> differ = frames_differing(bytes, differences);
  std::vector<FrameJob> trials = trial_frames(bytes, differences, differ);
  pack_frames(every_frame(trials), kMeasureLevel, pack_workers());
  Way way = clearly_smaller(trials);
  std::vector<FrameJob*> packed;
  for (size_t i = 0; i < differ.size(); ++i) {
    if (!differ[i] || way != Way::Differences) packed.push_back(&bytes.frames[i]);
    if (differ[i] && way != Way::Bytes) packed.push_back(&differences.frames[i]);
  }
  pack_frames(packed, level, pack_workers());
  for (size_t i = 0; i < differ.size(); ++i)
    if (!differ[i]) differences.frames[i].packed = bytes.frames[i].packed;
  if (way == Way::Bytes) return enveloped(bytes);
  if (way == Way::Differences) return enveloped(differences);
  std::vector<uint8_t> as_bytes = enveloped(bytes), as_differences = enveloped(differences);
  return as_differences.size() <= as_bytes.size() ? as_differences : as_bytes;
}

}  // namespace

std::vector<uint8_t> compress_payload(const std::vector<uint8_t>& plain, const Packing& packing) {
  return packed_payload(plain, packing, false);
}

// The literals' packed bytes, about as the payload's part packs them: at
// kMeasureLevel, the same choice on the demo's files as at 19 (HALDRUN.RES
// by stride 1: 7.58 MB against 9.47 here, 7.18 against 8.44 at 19).
// Weighed two at a time (with and without the filter), so each takes half
// the compressor's threads: at most pack_workers() match finders at once.
size_t literals_cost(std::span<const uint8_t> literals) {
  std::vector<uint8_t> out;
  append_packed(out, literals, kLiteralWindowLog, kMeasureLevel, std::max(1u, pack_workers() / 2));
  return out.size();
}

namespace {

// The model costs the join about a quarter more work per edit command (the
// dense table's run: 27 % more instructions in the join, 4.7 % in all), and
// is worth it where it saves at least this share of the data stream: for
// the names and stamps of many small files (zoneinfo: 12 %), not for the
// few names of a large payload (the dense table: 0.02 %).
constexpr size_t kModelWorthFrom = 1000;  // one byte in so many

// Whether the names and stamps modelled pack smaller than as they are, by
// at least the share above: the operands, seeks and names packed both ways
// at kMeasureLevel (the literals and commands are the same either way). On
// every bench workload that chooses as the payload's level 18 does, by far
// more than the share either way. Otherwise they stay as they are, which
// every installer with a decoder reads; a payload the model cannot code (a
// name too long for a string) too.
bool models_smaller(std::span<const uint8_t> data, std::span<const uint8_t> commands, const OperandCoding& coding) {
  OperandCoding modelled = coding;
  modelled.modelled = true;
  SplitData parts[2] = {checked_split(data, commands, coding), {}};
  try {
    parts[1] = checked_split(data, commands, modelled);
  } catch (const std::runtime_error&) {
    return false;
  }
  std::vector<FrameJob> frames[2];
  for (size_t i = 0; i < 2; ++i) {
    frames[i] = {{parts[i].operands, kOperandWindowLog, {}}, {parts[i].seeks, kSeekWindowLog, {}}};
    if (i == 1) frames[i].push_back({parts[i].names, kOperandWindowLog, {}});
  }
  std::vector<FrameJob*> all = every_frame(frames[0]), as_modelled = every_frame(frames[1]);
  all.insert(all.end(), as_modelled.begin(), as_modelled.end());
  pack_frames(all, kMeasureLevel, pack_workers());
  size_t sizes[2] = {0, kNamesLengthSize};
  for (size_t i = 0; i < 2; ++i)
    for (const FrameJob& f : frames[i]) sizes[i] += f.packed.size();
  return sizes[1] + data.size() / kModelWorthFrom < sizes[0];
}

constexpr DifferenceKind kKinds[] = {DifferenceKind::Subtracted, DifferenceKind::Xored, DifferenceKind::Carried};

// The kind of difference whose REPLACE literals pack smallest, weighed
// alone at kMeasureLevel (the rest of the payload is the same whatever the
// kind), where that is by more than kWayMargin against subtraction; else
// subtraction, the codec more installers read. subtracted: the literals
// so coded.
DifferenceKind smallest_kind(std::span<const uint8_t> subtracted, const std::vector<uint8_t>& plain,
                             const OldFileBytes& old_file) {
  // Coded here, one after another: old_file need not be called from
  // several threads.
  std::vector<uint8_t> others[std::size(kKinds)];
  for (size_t i = 1; i < std::size(kKinds); ++i) others[i] = with_replace_differences(plain, old_file, kKinds[i]).replaced;
  std::vector<FrameJob> frames;
  for (size_t i = 0; i < std::size(kKinds); ++i)
    frames.push_back({i == 0 ? subtracted : std::span<const uint8_t>(others[i]), kLiteralWindowLog, {}});
  pack_frames(every_frame(frames), kMeasureLevel, pack_workers());
  size_t best = 0;
  for (size_t i = 1; i < std::size(kKinds); ++i)
    if (clearly_below(frames[i].packed.size(), frames[0].packed.size(), kWayMargin) &&
        frames[i].packed.size() < frames[best].packed.size())
      best = i;
  return kKinds[best];
}

}  // namespace

// Each way framed, the smaller kept: where the replaced bytes are new code
// standing where old code stood, rather than old code shifted, their
// differences pack larger than they do (libxul.so: 5 %). The differences
// of the kind that packs clearly smallest: code's moved addresses subtract
// to repeating bytes (libcrypto.so.3 packs 39 % larger xored), whole where
// they moved by more than a byte's reach (libcrypto.so.3 9 % smaller each
// REPLACE subtracted as one number), a table's turned bits xor to them
// (the dense table 12 % smaller xored). Where a target's filter packs its
// literals smaller, it is kept.
std::vector<uint8_t> compress_payload_with_differences(const std::vector<uint8_t>& plain, const OldFileBytes& old_file,
                                                       const Packing& packing) {
  CodedPayload coded = with_replace_differences(plain, old_file);
  auto [data, commands] = streams_of(plain);
  OperandCoding coding{chosen_filters(data, commands, literals_cost), false};
  coding.modelled = models_smaller(data, commands, coding);
  if (coded.replaces == 0) return packed_payload(plain, packing, false, coding);
  DifferenceKind kind = smallest_kind(coded.replaced, plain, old_file);
  if (kind != DifferenceKind::Subtracted) coded = with_replace_differences(plain, old_file, kind);
  FramedParts as_bytes, as_differences;
  frame_payload(as_bytes, plain, packing, false, coding);
  frame_payload(as_differences, coded.bytes, packing, true, coding);
  as_differences.e.difference_kind = kind;
  return smaller_way(as_bytes, as_differences, packing.level);
}

std::vector<uint8_t> compress_payload_filtered(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& filters,
                                               bool differences, const DealRule& rule) {
  const std::vector<uint8_t> none_filtered(1, kNoFilter);  // a filtered payload, though no target is
  Packing packing;
  packing.deal = rule;
  return packed_payload(plain, packing, differences, {filters.empty() ? none_filtered : filters, false});
}

size_t packed_size(std::span<const uint8_t> data, std::span<const uint8_t> commands, const Packing& packing) {
  FramedParts f;
  f.parts = split_data(data, commands);
  frame_parts(f, commands, packing.deal);
  // Its callers weigh many choices at once, each on a processor.
  pack_frames(every_frame(f.frames), packing.level, 1);
  return joined_frames(f.frames, f.e).size();
}

std::vector<uint8_t> packed_frame(std::span<const uint8_t> stream, int window_log, int level, unsigned workers) {
  std::vector<uint8_t> out;
  append_packed(out, stream, window_log, level, workers);
  return out;
}

std::vector<uint8_t> unpack_streams(std::span<const uint8_t> packed, const Envelope& e, std::vector<uint8_t>* filters) {
  if (crc_extend(0, packed.data(), size_t(crc_span(e))) != e.crc)
    throw std::runtime_error("damaged payload: its CRC does not match its compressed bytes");
  std::span<const uint8_t> operand_part = packed.subspan(0, e.packed_operands), names_frame;
  if (e.modelled) {
    OperandFrames f = operand_frames(operand_part.data(), e.packed_operands);
    if (f.operands_size == 0) throw std::runtime_error("damaged payload: its names do not fit their part");
    names_frame = operand_part.subspan(f.names_offset, f.names_size);
    operand_part = operand_part.subspan(f.operands_offset, f.operands_size);
  }
  std::vector<uint8_t> operands = unpack_one(operand_part, "operand");
  std::vector<uint8_t> names = e.modelled ? unpack_one(names_frame, "name") : std::vector<uint8_t>();
  std::vector<uint8_t> seeks = unpack_one(packed.subspan(seeks_offset(e), e.packed_seeks), "seek");
  std::vector<uint8_t> literals = unpack_literals(packed.subspan(literals_offset(e), e.packed_literals), e.deal);
  std::vector<uint8_t> commands = unpack_one(packed.subspan(commands_offset(e), e.packed_commands), "command");
  if (commands.size() != e.command_length)
    throw std::runtime_error("damaged payload: its command stream does not decompress to " +
                             std::to_string(e.command_length) + " bytes");
  std::vector<uint8_t> streams =
      rejoined(commands, {std::move(operands), std::move(seeks), std::move(literals), std::move(names)},
               e.data_length + 1, e.filtered, e.modelled, filters);
  if (streams.size() != e.data_length)
    throw std::runtime_error("damaged payload: its data stream is not rebuilt to " + std::to_string(e.data_length) +
                             " bytes");
  streams.insert(streams.end(), commands.begin(), commands.end());
  return streams;
}

}  // namespace haldrun

#include "engine/format/payload_packer.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/format/filter_choice.h"
#include "host/thread.h"
#include "engine/format/interleave.h"

namespace haldrun {

namespace {

// Where a target's literals are weighed with and without their filter:
// 30 times faster than the payload's own level, and the same choice on the
// demo's files (HALDRUN.RES by stride 1: 7.58 MB against 9.47 here, 7.18
// against 8.44 at 19).
constexpr int kFilterMeasureLevel = 9;

struct ContextFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// The compressor's threads: one per processor, at most 8 (each holds a
// match finder of about 100 MiB at level 18).
unsigned pack_workers() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

void set(ZSTD_CCtx* cctx, ZSTD_cParameter parameter, int value) {
  size_t r = ZSTD_CCtx_setParameter(cctx, parameter, value);
  if (ZSTD_isError(r)) throw std::runtime_error(std::string("the compressor refused a setting: ") + ZSTD_getErrorName(r));
}

void append_packed(std::vector<uint8_t>& out, std::span<const uint8_t> stream, int window_log, int level,
                   unsigned workers) {
  std::unique_ptr<ZSTD_CCtx, ContextFree> cctx(ZSTD_createCCtx());
  if (!cctx) throw std::runtime_error("out of memory for the compressor");
  set(cctx.get(), ZSTD_c_compressionLevel, level);
  set(cctx.get(), ZSTD_c_windowLog, window_log);
  set(cctx.get(), ZSTD_c_checksumFlag, 0);  // the envelope's CRC covers the packed bytes
  // Jobs on threads of the compressor's own: the bytes depend on the job
  // size and overlap, never on the count of threads. Half a window of
  // overlap costs the demo's literals 0.4 % over one job, a quarter 1.5 %.
  // A library built without threads (Debian's static one, which the
  // installer's tests link) packs in one pass on this thread.
  if (!ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, int(std::max(1u, workers))))) {
    set(cctx.get(), ZSTD_c_jobSize, int(kPackJob));
    set(cctx.get(), ZSTD_c_overlapLog, 8);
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

// The four parts one after another, their lengths and the literals' deal
// into e; the names' frame in the operands part where e says they are
// modelled. Every frame (each of dealt literals too) is packed on its own,
// side by side where workers is more than one, each on workers threads of
// the compressor's: the bytes are the same either way.
std::vector<uint8_t> packed_parts(const SplitData& parts, std::span<const uint8_t> commands, const Packing& p,
                                  unsigned workers, Envelope& e) {
  e.deal = p.deal.for_literals(parts.literals.size());
  if (dealt(e.deal) && !sayable_deal(e.deal))
    throw std::runtime_error("the literals cannot be dealt so: the envelope cannot say it");
  std::vector<std::vector<uint8_t>> streams;
  if (dealt(e.deal)) streams = dealt_streams(parts.literals, e.deal);
  std::vector<FrameJob> frames = {{parts.operands, kOperandWindowLog, {}}, {parts.seeks, kSeekWindowLog, {}},
                                  {commands, kCommandWindowLog, {}}};
  if (e.modelled) frames.push_back({parts.names, kOperandWindowLog, {}});
  const size_t literals_from = frames.size();
  if (streams.empty()) frames.push_back({parts.literals, kLiteralWindowLog, {}});
  for (const std::vector<uint8_t>& s : streams) frames.push_back({s, literal_window_log(e.deal.streams), {}});
  // The compressor's threads shared among the frames of several jobs, so
  // that its match finders in memory at once are at most workers.
  unsigned long_frames = unsigned(
      std::count_if(frames.begin(), frames.end(), [](const FrameJob& f) { return f.bytes.size() > kPackJob; }));
  unsigned each = std::max(1u, workers / std::max(1u, long_frames));
  auto pack = [&](size_t i) { append_packed(frames[i].packed, frames[i].bytes, frames[i].window_log, p.level, each); };
  if (workers > 1) host::run_side_by_side(frames.size(), pack);
  else for (size_t i = 0; i < frames.size(); ++i) pack(i);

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

// workers: the compressor's threads it may hold; the bytes are the same
// for any count.
std::vector<uint8_t> packed_payload(const std::vector<uint8_t>& plain, const Packing& packing, bool differences,
                                    const OperandCoding& coding = {}, unsigned workers = pack_workers()) {
  auto [data, commands] = streams_of(plain);
  bool filtered = !coding.filters.empty();
  SplitData parts = checked_split(data, commands, coding);
  Envelope e;
  e.modelled = coding.modelled;
  std::vector<uint8_t> out = packed_parts(parts, commands, packing, workers, e);
  e.data_length = uint32_t(data.size());
  e.command_length = uint32_t(commands.size());
  e.differences = differences;
  e.filtered = filtered;
  append_envelope(out, e);
  return out;
}

}  // namespace

std::vector<uint8_t> compress_payload(const std::vector<uint8_t>& plain, const Packing& packing) {
  return packed_payload(plain, packing, false);
}

// The literals' packed bytes, about as the payload's part packs them.
// Weighed two at a time (with and without the filter), so each takes half
// the compressor's threads: at most pack_workers() match finders at once.
size_t literals_cost(std::span<const uint8_t> literals) {
  std::vector<uint8_t> out;
  append_packed(out, literals, kLiteralWindowLog, kFilterMeasureLevel, std::max(1u, pack_workers() / 2));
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
// (the literals and commands are the same either way). Otherwise they stay
// as they are, which every installer with a decoder reads; a payload the
// model cannot code (a name too long for a string) too.
bool models_smaller(std::span<const uint8_t> data, std::span<const uint8_t> commands, const OperandCoding& coding,
                    const Packing& p) {
  OperandCoding modelled = coding;
  modelled.modelled = true;
  SplitData parts[2] = {checked_split(data, commands, coding), {}};
  try {
    parts[1] = checked_split(data, commands, modelled);
  } catch (const std::runtime_error&) {
    return false;
  }
  size_t sizes[2] = {0, kNamesLengthSize};
  host::run_side_by_side(2, [&](size_t i) {
    std::vector<uint8_t> out;
    unsigned workers = std::max(1u, pack_workers() / 2);
    append_packed(out, parts[i].operands, kOperandWindowLog, p.level, workers);
    append_packed(out, parts[i].seeks, kSeekWindowLog, p.level, workers);
    if (i == 1) append_packed(out, parts[i].names, kOperandWindowLog, p.level, workers);
    sizes[i] += out.size();
  });
  return sizes[1] + data.size() / kModelWorthFrom < sizes[0];
}

}  // namespace

std::vector<uint8_t> compress_payload_with_differences(const std::vector<uint8_t>& plain, const OldFileBytes& old_file,
                                                       const Packing& packing) {
  CodedPayload coded = with_replace_differences(plain, old_file);
  auto [data, commands] = streams_of(plain);
  OperandCoding coding{chosen_filters(data, commands, literals_cost), false};
  coding.modelled = models_smaller(data, commands, coding, packing);
  // Each way packed side by side, the smaller kept: where the replaced
  // bytes are new code standing where old code stood, rather than old code
  // shifted, their differences pack larger than they do (libxul.so: 5 %).
  // Where a target's filter packs its literals smaller, it is kept.
  struct Way {
    const std::vector<uint8_t>& payload;
    bool differences;
  };
  std::vector<Way> ways{{plain, false}};
  if (coded.replaces > 0) ways.push_back({coded.bytes, true});
  std::vector<std::vector<uint8_t>> packed(ways.size());
  // The compressor's threads shared between the ways: at most
  // pack_workers() match finders (about 100 MiB each) in memory at once.
  unsigned workers = std::max(1u, pack_workers() / unsigned(ways.size()));
  host::run_side_by_side(ways.size(), [&](size_t i) {
    packed[i] = packed_payload(ways[i].payload, packing, ways[i].differences, coding, workers);
  });
  // The differences where they tie with the bytes.
  return std::move(packed.size() > 1 && packed[1].size() <= packed[0].size() ? packed[1] : packed[0]);
}

std::vector<uint8_t> compress_payload_filtered(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& filters,
                                               bool differences, const DealRule& rule) {
  const std::vector<uint8_t> none_filtered(1, kNoFilter);  // a filtered payload, though no target is
  Packing packing;
  packing.deal = rule;
  return packed_payload(plain, packing, differences, {filters.empty() ? none_filtered : filters, false});
}

size_t packed_size(std::span<const uint8_t> data, std::span<const uint8_t> commands, const Packing& packing) {
  Envelope unused;
  // Its callers weigh many choices at once, each on a processor.
  return packed_parts(split_data(data, commands), commands, packing, 1, unused).size();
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

#include "engine/files/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/files/destination.h"
#include "engine/files/file_stamp.h"
#include "engine/run/payload.h"
#include "engine/common/report.h"
#include "engine/run/resume.h"
#include "engine/run/run_state.h"
#include "engine/common/texts.h"
#include "host/ascii.h"
#include "host/disk.h"
#include "host/dos_path.h"
#include "host/error.h"

namespace haldrun {

void TargetFile::open(host::File file, uint64_t expected_size) {
  if (!own_buffer_) own_buffer_ = alloc_or_abort(kOwnBufferUsed);
  buffer_ = own_buffer_.get();
  file_ = std::move(file);
  used_ = 0;
  failed_ = false;
  written_ = 0;
  crc_ = 0;
  capacity_ = kOwnBufferUsed;
  if (expected_size >= kWriterFrom) start_writer();
}

void TargetFile::write_aside() {
  if (writer_ || failed_) return;
  flush();
  start_writer();
}

// The writer's buffers are filled whole: each hand-over waits on the writer.
void TargetFile::start_writer() {
  writer_ = WriterThread::start(file_, kBufferSize, crc_);
  if (!writer_) return;
  buffer_ = writer_->free_buffer();
  capacity_ = kBufferSize;
}

// Once a write failed, the rest is dropped: the check at the close reports it.
void TargetFile::put(const uint8_t* bytes, size_t size) {
  crc_ = crc_extend(crc_, bytes, size);
  written_ += size;
  if (!failed_ && !file_.write_all(bytes, size)) failed_ = true;
}

// The writer takes a full buffer and gives another.
void TargetFile::flush() {
  if (used_ == 0) return;
  if (writer_) {
    written_ += used_;
    writer_->hand_over(buffer_, used_);
    buffer_ = writer_->free_buffer();
  } else {
    put(buffer_, used_);
  }
  used_ = 0;
}

// The writer's outcome becomes the file's; its failure, the last error here.
void TargetFile::end_writer() {
  if (!writer_) return;
  WriterThread::Outcome outcome = writer_->finish();
  writer_.reset();
  buffer_ = own_buffer_.get();
  capacity_ = kOwnBufferUsed;
  crc_ = outcome.crc;
  if (outcome.failure) {
    failed_ = true;
    errno = outcome.failure->code;
    host::failed(outcome.failure->operation, outcome.failure->path);
  }
}

void TargetFile::write_through(const uint8_t* bytes, size_t size) {
  // Large pieces go out from where they lie, saving a copy through the
  // buffer; the writer thread takes only its own buffers.
  if (size >= kDirectWrite && !writer_) {
    flush();
    put(bytes, size);
    return;
  }
  while (size > 0) {
    size_t piece = std::min(size, capacity_ - used_);
    std::memcpy(buffer_ + used_, bytes, piece);
    used_ += piece;
    bytes += piece;
    size -= piece;
    if (used_ == capacity_) flush();
  }
}

void TargetFile::fill(uint8_t byte, size_t count) {
  while (count > 0) {
    size_t piece = std::min(count, capacity_ - used_);
    std::memset(buffer_ + used_, byte, piece);
    used_ += piece;
    count -= piece;
    if (used_ == capacity_) flush();
  }
}

TargetFile::Room TargetFile::room(size_t size) {
  if (capacity_ - used_ < size) flush();
  return {buffer_ + used_, std::min(size, capacity_ - used_)};
}

std::optional<FinishedTarget> TargetFile::finish() {
  flush();
  end_writer();
  auto file = file_.identity();
  bool synced = file_.sync_and_close();
  if (failed_ || !synced || !file) return std::nullopt;
  return FinishedTarget{{uint32_t(written_), crc_}, *file};
}

void TargetFile::abandon() {
  if (!file_) return;
  flush();
  end_writer();
  file_.close();
}

namespace {

// A new target at a DOS path, over any leftover, or "couldn't open %s".
host::File create_or_abort(RunState& run, std::string_view dos_path) {
  host::File file = host::create_for_writing(run.paths.to_host(dos_path));
  if (!file) abort_patch(texts::kCouldntOpen, {dos_path});
  return file;
}

}  // namespace

void open_target(RunState& run) {
  std::string name = read_string(run);
  uint32_t expected_size = read_u32le(run);  // a hint: the close checks the length
  prefix_destination(run, name);
  if (run.target.is_open()) abort_patch(texts::kTargetAlreadyOpen);
  end_pass_over(run);
  run.closed_target.reset();
  run.opened_source.reset();
  run.target.open(create_or_abort(run, name), expected_size);
  run.target_path = name;
}

void close_target(RunState& run) {
  FileStamp expected;
  expected.length = read_u32le(run);
  expected.crc = read_u32le(run);
  if (!run.target.is_open()) abort_patch(texts::kTargetNotOpen);
  if (target_passed_over(run)) return close_passed_target(run, expected);
  // Written out, synced and closed first. While the path still names the
  // file just written, the stamp of its bytes is the file's; otherwise the
  // path is stamped as it now stands.
  auto finished = run.target.finish();
  bool matches = false;
  if (finished) {
    SeenName seen{run.target_path, {}, {}};
    seen.host_path = run.paths.to_host(run.target_path, seen.entry);
    bool same_file = host::path_id(seen.host_path, seen.entry) == finished->file;
    FileStamp found = same_file ? finished->stamp : file_stamp(run.target_path, &run.paths);
    matches = found == expected;
    if (same_file) run.closed_target = std::move(seen);
  }
  if (!matches) abort_patch(texts::kChecksumFormat, {texts::kChecksumFailed, run.target_path});
}

namespace {

// The file CHECK_SOURCE stamped, when the path still names it; else opened
// here, or "couldn't open".
OldFile open_old_file(RunState& run, const std::string& dos_path) {
  SeenName seen{dos_path, {}, {}};
  seen.host_path = run.paths.to_host(dos_path, seen.entry);
  OldFile file = run.kept_old_files.take(seen.host_path, seen.entry);
  if (!file.is_open()) file = OldFile::open(seen.host_path, &run.source_stats);
  if (!file.is_open()) abort_patch(texts::kCouldntOpen, {dos_path});
  run.source_stats.source_bytes += file.id().size;
  run.opened_source = std::move(seen);
  return file;
}

}  // namespace

void open_source(RunState& run) {
  std::string name = read_string(run);
  prefix_destination(run, name);
  if (run.source.is_open()) abort_patch(texts::kSourceAlreadyOpen);
  run.source.open(open_old_file(run, name));
  // The first source of an update begins its progress line; one that comes
  // while the line stands begun (a created file's message, the block's own
  // file opened first) is an old file the target is built from, and says
  // nothing.
  bool own = !run.line_begun;
  if (!own) run.read_for_others.insert(host::ascii_lowered(name));
  bool passed = begin_pass_over(run, name, own);
  if (own) print_progress(run, texts::kUpdatingFormat, {passed ? texts::kAlreadyUpToDate : texts::kUpdating, name});
}

void close_source(RunState& run) {
  if (!run.source.is_open()) abort_patch(texts::kSourceNotOpen);
  run.source.close();
}

}  // namespace haldrun

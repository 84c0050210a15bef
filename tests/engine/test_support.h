// Shared pieces of the engine's tests: a scratch directory to run in, a
// recording RunIO, and a one-call run of a payload.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/format/payload_writer.h"
#include "engine/format/piece_source.h"
#include "engine/run/run_state.h"
#include "host/env.h"

namespace haldrun::testing {

std::vector<uint8_t> bytes_of(std::string_view text);
void write_file(const std::string& path, std::string_view content);
void write_file(const std::string& path, const std::vector<uint8_t>& content);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
FileStamp stamp_of(std::string_view content);
// size bytes of a fixed pseudo-random sequence, one for each seed.
std::vector<uint8_t> noise_bytes(size_t size, uint32_t seed);

// DATA.BIN is stamped as it was, then installed over (installed, of the same
// size) before its block copies it whole into COPY.$$$: the copy must be of
// the file installed.
PayloadWriter install_over_a_stamped_source(const std::string& stamped, const std::string& installed);

// Bytes handed over in pieces of at most piece bytes, as a decoder's ring
// may cut them anywhere.
class ChoppedSource : public PieceSource {
 public:
  ChoppedSource(std::span<const uint8_t> bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  bool next_piece(const uint8_t*& begin, const uint8_t*& end) override {
    if (at_ == bytes_.size()) return false;
    size_t n = std::min(piece_, bytes_.size() - at_);
    begin = bytes_.data() + at_;
    end = begin + n;
    at_ += n;
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t piece_;
  size_t at_ = 0;
};

class RecordingIO : public RunIO {
 public:
  void progress(std::string_view text) override { out += text; }
  void error(std::string_view text) override { err += text; }
  void wait_key() override { ++keys; }
  std::string out, err;
  int keys = 0;
};

// While it lives, the system starts the first `allowed` threads asked of it
// and refuses every one after, as a system out of them does.
class ThreadsRefused : public host::EnvWrapper {
 public:
  explicit ThreadsRefused(int allowed = 0) : EnvWrapper(host::system_env()), allowed_(allowed) { host::set_env(this); }
  ~ThreadsRefused() override { host::set_env(nullptr); }
  bool start_thread(std::thread& thread, std::function<void()> work) override {
    if (allowed_.fetch_sub(1) > 0) return EnvWrapper::start_thread(thread, std::move(work));
    ++refused;
    return false;
  }
  std::atomic<int> refused{0};

 private:
  std::atomic<int> allowed_;
};

// While it lives, the process may run on `count` processors; the threads
// started are counted.
class HeldToProcessors : public host::EnvWrapper {
 public:
  explicit HeldToProcessors(unsigned count) : EnvWrapper(host::system_env()), count_(count) { host::set_env(this); }
  ~HeldToProcessors() override { host::set_env(nullptr); }
  unsigned processors() override { return count_; }
  bool start_thread(std::thread& thread, std::function<void()> work) override {
    ++started;
    return EnvWrapper::start_thread(thread, std::move(work));
  }
  std::atomic<int> started{0};

 private:
  unsigned count_;
};

struct RunResult {
  int exit_code;
  std::string out;  // CP437, as the run wrote it
  std::string err;
  int keys;
};

// Each test runs in a fresh directory of its own, which holds AVELIN/, so
// the default destination C:\AVELIN\ reaches it.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the payload to a file and runs it against destination.
  RunResult run(const PayloadWriter& payload, const std::string& destination = "C:\\AVELIN\\");
  RunResult run_bytes(const std::vector<uint8_t>& file, const std::string& destination = "C:\\AVELIN\\");

  std::string game(const std::string& name) const { return "AVELIN/" + name; }

  // Set before SetUp: the directory goes on /dev/shm where there is one, for
  // tests that run a payload hundreds of times, each fsync included.
  bool prefer_tmpfs_ = false;
  std::string dir_;
  std::string previous_dir_;
};

}  // namespace haldrun::testing

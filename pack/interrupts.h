// SIGINT, SIGTERM and SIGHUP while haldrun-pack holds scratch files or a partial
// output: these are removed, stderr says what was stopped, and the signal
// then ends the process as it would have.
#pragma once

#include <functional>
#include <string>

namespace haldrun::pack {

// Called first by a command that leaves files behind, before any thread:
// the signals are then taken by a thread of their own, so the undoing runs
// outside a signal handler.
void watch_interrupts();

// While it lives, a signal removes the path that create made and gave (a
// file, or a directory with all it holds) and says "stopped by SIGINT:
// <what>". create runs with no signal handled in between, so the path never
// exists unwatched.
class UndoOnInterrupt {
 public:
  UndoOnInterrupt(std::string what, const std::function<std::string()>& create);
  ~UndoOnInterrupt();
  const std::string& path() const { return path_; }
  UndoOnInterrupt(const UndoOnInterrupt&) = delete;
  UndoOnInterrupt& operator=(const UndoOnInterrupt&) = delete;

  // Runs step (the rename that puts an output in place) with no signal
  // handled in between, then no longer undoes anything.
  void commit(const std::function<void()>& step);

 private:
  size_t slot_;
  std::string path_;
};

}  // namespace haldrun::pack

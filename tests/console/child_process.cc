/*
 * Runs child programs for tests, either on a pseudo-terminal or over three pipes. A terminal
 * session feeds what the child writes both to a raw log and to an emulated screen, and its waits
 * keep reading while they poll, so the child does not block on a full terminal buffer. The exit
 * status is collected once and kept, and later calls rely on it to tell whether the child still
 * runs. The pipe variant is one call that feeds the input, gathers both outputs and returns the
 * status.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>

namespace haldrun::testing {

namespace {

// Runs only in a forked child, so it leaves by _exit, which skips the exit handlers and stdio
// buffers copied from the parent. The directory changes first, so a relative argv[0] is resolved
// against cwd; execv does not search PATH. Status 120 means chdir failed, 127 that the exec did.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  if (chdir(cwd.c_str()) != 0) _exit(120);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write to child failed");
    bytes.remove_prefix(size_t(n));
  }
}

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The state letter of /proc/PID/stat: 'T' stopped; 0 once it is gone.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  size_t name_end = line.rfind(')');  // the name may hold spaces and brackets
  // In "7 (a b) T 1" the last bracket is at index 6 and the state letter at 8.
  return name_end == std::string::npos || name_end + 2 >= line.size() ? 0 : line[name_end + 2];
}

// A shell's part for its job: the job in a process group of its own, in the
// terminal's foreground; its pid told on tell_fd; the job's end passed on as
// the leader's own.
[[noreturn]] void lead_job(const std::vector<std::string>& argv, const std::filesystem::path& cwd, int tell_fd) {
  pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    signal(SIGTTOU, SIG_IGN);  // a background group may not take the terminal otherwise
    tcsetpgrp(0, getpgrp());
    signal(SIGTTOU, SIG_DFL);
    close(tell_fd);
    exec_child(argv, cwd);
  }
  ssize_t told = write(tell_fd, &job, sizeof job);
  close(tell_fd);
  int status = 0;
  // Without WUNTRACED this returns only when the job ends, so the leader stays alive while its job
  // is stopped.
  while (told == ssize_t(sizeof job) && waitpid(job, &status, 0) < 0 && errno == EINTR) {}
  if (WIFSIGNALED(status)) {
    // With the default action back in place the leader dies of the job's own signal, and its
    // parent sees that in the wait status.
    signal(WTERMSIG(status), SIG_DFL);
    kill(getpid(), WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& argv, int rows, int cols, const std::filesystem::path& cwd,
                       Control control)
    : screen_(rows, cols) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  // Taken before the fork, so no child can have changed the modes yet.
  tcgetattr(slave_, &first_modes_);
  int tell[2];
  if (pipe(tell) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(master_);
    close(tell[0]);
    // Only a session leader without a controlling terminal can acquire one, so setsid must come
    // before TIOCSCTTY.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    if (slave_ > 2) close(slave_);
    if (control == Control::shell_job) lead_job(argv, cwd, tell[1]);
    close(tell[1]);
    exec_child(argv, cwd);
  }
  // With this copy of the write end closed, the read below sees end of file if the child side dies
  // before telling a pid.
  close(tell[1]);
  // pid_ is the direct child, the one to reap; program_pid_ is the program under test, a
  // grandchild under shell_job.
  program_pid_ = pid_;
  if (control == Control::shell_job &&
      read(tell[0], &program_pid_, sizeof program_pid_) != ssize_t(sizeof program_pid_))
    throw std::runtime_error("the job was not started");
  close(tell[0]);
}

PtySession::~PtySession() {
  // Once reaped, a pid may belong to another process, so signals are sent only while no status is
  // held. The job is killed separately, as the leader's death need not end it.
  if (status_ == -1 && pid_ > 0) {
    if (program_pid_ != pid_) kill(program_pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(master_);
  close(slave_);
}

void PtySession::send(std::string_view bytes) { write_all(master_, bytes); }

void PtySession::resize(int rows, int cols) {
  // Output made for the old size must reach the screen before its dimensions change.
  while (read_output(50)) {}
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  if (ioctl(master_, TIOCSWINSZ, &size) != 0) throw std::runtime_error("TIOCSWINSZ failed");
  screen_.resize(rows, cols);
}

// False covers a timeout, an end and an error alike, so callers that must know whether the child
// ended also ask reap().
bool PtySession::read_output(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) return false;
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;
  output_.append(buffer, size_t(n));
  screen_.feed(std::string_view(buffer, size_t(n)));
  return true;
}

bool PtySession::reap() {
  int status;
  // A child can be waited for only once, hence the kept status.
  if (status_ == -1 && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return status_ != -1;
}

// The condition is tested between reads of up to 4096 bytes, so a screen that appears and is
// overwritten within one read goes unnoticed.
bool PtySession::wait_until(const std::function<bool(const TerminalEmulator&)>& done) {
  long long give_up = now_ms() + kPatienceMs;
  while (!done(screen_)) {
    if (now_ms() > give_up) return false;
    if (!read_output(20) && reap()) {  // ended: only what it left can still come
      drain();
      return done(screen_);
    }
  }
  return true;
}

bool PtySession::wait_for_row(int row, std::string_view text) {
  return wait_until([&](const TerminalEmulator& s) { return s.row(row).find(text) != std::string::npos; });
}

int PtySession::wait_exit() {
  long long give_up = now_ms() + kPatienceMs;
  while (!reap()) {
    if (now_ms() > give_up) throw std::runtime_error("the child never ended");
    read_output(20);
  }
  drain();
  return status_;
}

// The kernel hands the slave's last writes to the master a moment after
// they were made, and the slave stays open here: what an ended child wrote
// is in once nothing more has come for a while.
void PtySession::drain() {
  while (read_output(kDrainQuietMs)) {}
}

bool PtySession::wait_stopped() {
  long long give_up = now_ms() + kPatienceMs;
  // The state comes from /proc because waitpid cannot report on a grandchild, which the program is
  // under shell_job.
  while (process_state(program_pid_) != 'T') {
    if (now_ms() > give_up || process_state(program_pid_) == 0) return false;
    read_output(20);
  }
  drain();
  return true;
}

void PtySession::shell_takes_terminal(std::string_view text) {
  tcsetattr(slave_, TCSANOW, &first_modes_);
  // Written to the slave side, the text arrives at the master as output, like a shell's prompt,
  // and not as input for the program.
  write_all(slave_, text);
}

termios PtySession::modes() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

PipeRun run_with_pipes(const std::vector<std::string>& argv, std::string_view input, const std::filesystem::path& cwd) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must not keep a write end of its own input pipe, or it would never see end of file
    // there.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    exec_child(argv, cwd);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // The setting is process-wide and stays after the call; writes to a closed pipe then fail with
  // EPIPE.
  signal(SIGPIPE, SIG_IGN);  // the child may end before it reads everything
  std::string pending(input);
  // POLLOUT promises only some room, so a blocking write of a long input could hang while the
  // child waits for its output to be read.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  PipeRun run;
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_outputs = 2;
  if (pending.empty()) {
    close(in[1]);
    // poll skips negative descriptors, so -1 marks a finished stream here and below.
    fds[2].fd = -1;
  }
  long long give_up = now_ms() + kPatienceMs;
  // Ends when both outputs reach end of file, which is also when a descendant holding them has let
  // go.
  while (open_outputs > 0) {
    if (now_ms() > give_up) {
      kill(pid, SIGKILL);
      throw std::runtime_error("the child never ended");
    }
    if (poll(fds, 3, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hangup may come without POLLIN; the read then returns 0 and the stream is closed and
      // counted off.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, size_t(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_outputs;
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in[1], pending.data(), pending.size());
      if (n > 0) pending.erase(0, size_t(n));
      // EAGAIN keeps the rest for the next round; another error, such as EPIPE, drops it so that
      // the pipe is closed below.
      if (n < 0 && errno != EAGAIN) pending.clear();
      if (pending.empty()) {
        close(in[1]);
        fds[2].fd = -1;
      }
    }
  }
  if (fds[2].fd >= 0) close(in[1]);
  waitpid(pid, &run.status, 0);
  return run;
}

// Takes a raw wait status: on Linux 768 gives "exit 3" and 9 gives "killed by signal 9".
std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace haldrun::testing

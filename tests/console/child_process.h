// Running a program as a child: on a pseudo-terminal seen through a
// terminal emulator, or with pipes for its three standard streams.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal_emulator.h"

namespace haldrun::testing {

// The time after which a wait gives up and the test fails; no test asserts
// how long anything takes.
inline constexpr int kPatienceMs = 30000;
inline constexpr int kDrainQuietMs = 100;  // no output for this long: an ended child's output is all in

class PtySession {
 public:
  // How the child stands to its terminal: alone in its session, where the
  // kernel drops every stop but SIGSTOP; or as a shell's job, in a process
  // group of its own under a session leader that waits for it, as a shell
  // with job control starts a command.
  enum class Control { session_leader, shell_job };

  // Starts argv[0] on a new pseudo-terminal of rows x cols, from cwd. The
  // terminal starts in its usual cooked mode (echo, line editing).
  PtySession(const std::vector<std::string>& argv, int rows, int cols, const std::filesystem::path& cwd,
             Control control = Control::session_leader);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  const TerminalEmulator& screen() const { return screen_; }
  // Every byte the child wrote so far, as it came.
  const std::string& output() const { return output_; }
  void send(std::string_view bytes);
  // Gives the terminal a new size, as a user resizing the window: the
  // kernel sends the child SIGWINCH. The output written for the old size
  // is read first.
  void resize(int rows, int cols);
  // Reads the output until done(screen) holds; false if it never does.
  bool wait_until(const std::function<bool(const TerminalEmulator&)>& done);
  bool wait_for_row(int row, std::string_view text);  // that row holds text
  // Reads the output until the child ends; its wait status.
  int wait_exit();
  // The program's own process (under a shell_job's leader, the job).
  pid_t pid() const { return program_pid_; }
  // Reads the output until the program is stopped; false if it never is.
  bool wait_stopped();
  // The terminal's modes as the next program (the shell) finds them.
  termios modes() const;
  // What a shell does when its job stops: its own modes (those the terminal
  // started with) put back, and text written on the terminal.
  void shell_takes_terminal(std::string_view text);

 private:
  bool read_output(int timeout_ms);  // true when some output came
  void drain();
  bool reap();  // true once the child has ended

  TerminalEmulator screen_;
  std::string output_;
  int master_ = -1;
  int slave_ = -1;  // kept open, so the terminal outlives the child
  pid_t pid_ = -1;
  pid_t program_pid_ = -1;
  int status_ = -1;
  termios first_modes_{};
};

struct PipeRun {
  int status = -1;  // wait status
  std::string out;
  std::string err;
};

// Runs the program with input as its whole standard input (a pipe closed
// after it) and pipes for its output.
PipeRun run_with_pipes(const std::vector<std::string>& argv, std::string_view input, const std::filesystem::path& cwd);

// "exit 1", "killed by signal 2": for messages.
std::string describe_status(int status);

}  // namespace haldrun::testing

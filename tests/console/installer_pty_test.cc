// The installer on a real pseudo-terminal, read back cell by cell through
// libvterm: layouts, keys, endings, and the terminal handed back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <ostream>
#include <regex>
#include <string>

#include "child_process.h"
#include "expected_screens.h"
#include "installer_fixture.h"

namespace haldrun::testing {
namespace {

const std::string kBoxTop = "╔" + repeated("═", 47) + "╗";
const std::string kBoxSide = "║" + std::string(47, ' ') + "║";
const std::string kBoxDivider = "╠" + repeated("═", 47) + "╣";
const std::string kBoxBottom = "╚" + repeated("═", 47) + "╝";
const std::string kCredit = kCreditUtf8.substr(0, kCreditUtf8.size() - 1);
const std::string kKeyPromptText = "Appuyer sur une touche pour continuer";

// The first cells of a text, as UTF-8.
std::string first_cells(const std::string& text_utf8, int cells) {
  size_t end = 0;
  for (int taken = 0; end < text_utf8.size(); ++end) {
    if ((uint8_t(text_utf8[end]) & 0xC0) != 0x80 && taken++ == cells) break;
  }
  return text_utf8.substr(0, end);
}

// A whole row of 80 cells that holds text and then spaces.
std::string whole_row(const std::string& text_utf8) {
  int cells = 0;
  for (char c : text_utf8) cells += (uint8_t(c) & 0xC0) != 0x80;
  return text_utf8 + std::string(size_t(80 - cells), ' ');
}

// The notice's words, read row after row, are the whole text; the cursor is
// hidden and nothing of the screens shows.
bool shows_size_notice(const TerminalEmulator& s) {
  std::string words;
  for (int r = 0; r < s.rows(); ++r) {
    std::string row = s.row(r);
    size_t end = row.find_last_not_of(' ');
    if (end == std::string::npos) continue;
    words += (words.empty() ? "" : " ") + row.substr(0, end + 1);
  }
  return words == kWindowTooSmallUtf8 && !s.cursor_visible();
}

// The text on some row.
bool shows_anywhere(const TerminalEmulator& s, const std::string& text) {
  for (int r = 0; r < s.rows(); ++r)
    if (s.row(r).find(text) != std::string::npos) return true;
  return false;
}

struct TerminalSize {
  int rows, cols;
};

// An installer with the update payload, and its game, on a terminal.
class InstallerOnTerminal {
 public:
  explicit InstallerOnTerminal(int rows, PayloadWriter payload = update_payload(), bool with_game = true)
      : InstallerOnTerminal(TerminalSize{rows, 80}, std::move(payload), with_game) {}
  InstallerOnTerminal(TerminalSize size, PayloadWriter payload, bool with_game = true,
                      PtySession::Control control = PtySession::Control::session_leader)
      : installer_(attach_payload(dir_.path(), payload)) {
    if (with_game) lay_down_game(dir_.path() / "AVELIN");
    session_ = std::make_unique<PtySession>(std::vector<std::string>{installer_.string()}, size.rows, size.cols,
                                            dir_.path(), control);
  }
  PtySession& session() { return *session_; }
  const TerminalEmulator& screen() { return session_->screen(); }
  const fs::path& dir() const { return dir_.path(); }

  void wait_for_menu() { ASSERT_TRUE(session_->wait_for_row(23, kCredit)) << screen().dump(); }
  void wait_for_prompt() {
    ASSERT_TRUE(session_->wait_until([](const TerminalEmulator& s) {
      return s.row(8).find("où trouver AVELIN") != std::string::npos && s.cursor_visible();
    })) << screen().dump();
  }
  // The size notice, and nothing else, on the whole terminal.
  void wait_for_size_notice() {
    ASSERT_TRUE(session_->wait_until([](const TerminalEmulator& s) { return shows_size_notice(s); }))
        << screen().dump();
  }
  void wait_for_key_prompt() { wait_for_text_anywhere(kKeyPromptText); }
  // The screen drawn afresh after the output's first `from` bytes, whole
  // (such a frame ends by telling the cursor's visibility), showing text.
  void wait_for_whole_redraw(size_t from, const std::string& text) {
    ASSERT_TRUE(session_->wait_until([&](const TerminalEmulator& s) {
      const std::string& out = session_->output();
      return out.find("\x1b[H\x1b[2J", from) != std::string::npos &&
             (out.ends_with("\x1b[?25h") || out.ends_with("\x1b[?25l")) && shows_anywhere(s, text);
    })) << screen().dump();
  }
  // On whatever row it lands: a test of where things stand checks after.
  void wait_for_text_anywhere(const std::string& text) {
    ASSERT_TRUE(session_->wait_until([&](const TerminalEmulator& s) { return shows_anywhere(s, text); }))
        << screen().dump();
  }
  // Types keys and waits until the field shows text with the cursor after it.
  void type_into_field(std::string_view keys, const std::string& shown, int cursor_column) {
    session_->send(keys);
    ASSERT_TRUE(session_->wait_until([&](const TerminalEmulator& s) {
      return s.text(11, 17, 46) == shown + std::string(46 - (cursor_column - 17), ' ') &&
             s.cursor_column() == cursor_column && s.cursor_row() == 11;
    })) << screen().dump();
  }

 private:
  ScratchDir dir_;
  fs::path installer_;
  std::unique_ptr<PtySession> session_;
};

// Every escape sequence in the output is one the screen layer lists, and no
// bell or backspace went out.
void expect_only_listed_escapes(const std::string& output) {
  static const std::regex listed("\x1b\\[(H|2J|\\?25[hl]|[0-9]+;[0-9]+H)");
  for (size_t at = output.find('\x1b'); at != std::string::npos; at = output.find('\x1b', at + 1)) {
    std::smatch m;
    std::string from = output.substr(at, 12);
    EXPECT_TRUE(std::regex_search(from, m, listed, std::regex_constants::match_continuous))
        << "unlisted escape at byte " << at << ": " << ::testing::PrintToString(from);
  }
  EXPECT_EQ(output.find('\a'), std::string::npos);
  EXPECT_EQ(output.find('\b'), std::string::npos);
}

// The shell gets back a terminal that echoes and edits lines.
void expect_terminal_handed_back(PtySession& session) {
  termios modes = session.modes();
  EXPECT_TRUE(modes.c_lflag & ECHO);
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(modes.c_lflag & ISIG);
  EXPECT_TRUE(modes.c_iflag & ICRNL);
  EXPECT_TRUE(session.screen().cursor_visible());
}

void expect_menu_layout(const TerminalEmulator& s) {
  EXPECT_EQ(s.text(3, 15, 49), kBoxTop);
  for (int row : {4, 5, 6, 8, 9, 10, 11, 12, 13}) {
    EXPECT_EQ(s.text(row, 15, 1), "║") << "row " << row;
    EXPECT_EQ(s.text(row, 63, 1), "║") << "row " << row;
  }
  EXPECT_EQ(s.text(7, 15, 49), kBoxDivider);
  EXPECT_EQ(s.text(14, 15, 49), kBoxBottom);
  EXPECT_EQ(s.text(5, 15, 49), "║      PROGRAMME D'INSTALLATION DE HALDRUN      ║");
  EXPECT_EQ(s.text(9, 21, 38), "1. Installer HALDRUN sur le disque dur");
  EXPECT_EQ(s.text(9, 20, 1) + s.text(9, 59, 1), "  ");
  EXPECT_EQ(s.text(11, 30, 19), "2. Retourner au DOS");
  EXPECT_EQ(s.text(11, 29, 1) + s.text(11, 49, 1), "  ");
  EXPECT_EQ(s.text(4, 15, 49), kBoxSide);
  for (int row : {0, 1, 2, 15, 16, 17, 18, 19, 20, 21, 22}) EXPECT_TRUE(s.row_is_blank(row)) << "row " << row;
  EXPECT_NE(s.row(23).find(kCredit), std::string::npos);
  EXPECT_FALSE(s.cursor_visible());
  EXPECT_EQ(s.lines_scrolled_off(), 0);
}

void expect_prompt_layout(const TerminalEmulator& s) {
  EXPECT_EQ(s.text(3, 22, 35), "PROGRAMME D'INSTALLATION DE HALDRUN");
  EXPECT_EQ(s.text(8, 16, 47), "Dites au programme d'install. où trouver AVELIN");
  EXPECT_EQ(s.text(10, 15, 49), kBoxTop);
  EXPECT_EQ(s.text(11, 15, 2) + s.text(11, 63, 1), "║ ║");
  EXPECT_EQ(s.text(12, 15, 49), kBoxBottom);
  EXPECT_EQ(s.text(11, 17, 46), "C:\\AVELIN" + std::string(37, ' '));
  EXPECT_NE(s.row(23).find(kCredit), std::string::npos);
  for (int row : {0, 1, 2, 4, 5, 6, 7, 9, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22})
    EXPECT_TRUE(s.row_is_blank(row)) << "row " << row;
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_EQ(s.cursor_row(), 11);
  EXPECT_EQ(s.cursor_column(), 26);
  EXPECT_EQ(s.lines_scrolled_off(), 0);
}

class Heights : public ::testing::TestWithParam<int> {};

TEST_P(Heights, TheMenuAndThePromptStandWhereTheyShould) {
  InstallerOnTerminal t(GetParam());
  t.wait_for_menu();
  expect_menu_layout(t.screen());
  if (GetParam() > 24) {
    EXPECT_TRUE(t.screen().row_is_blank(24));
  }
  t.session().send("1");
  t.wait_for_prompt();
  expect_prompt_layout(t.screen());
  t.session().send("\x1b");
  EXPECT_EQ(t.session().wait_exit(), 1 << 8);
}

std::string rows_name(const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Rows"; }
INSTANTIATE_TEST_SUITE_P(Terminals, Heights, ::testing::Values(25, 24), rows_name);

TEST(InstallerOnTerminal, TheCreditLineIsOneLineOfAtMost79Characters) {
  std::u32string visible;
  for (size_t i = 0; i + 1 < kCreditUtf8.size(); ++i)
    if ((uint8_t(kCreditUtf8[i]) & 0xC0) != 0x80) visible += U'x';
  EXPECT_LE(visible.size(), 79u);
  EXPECT_EQ(kCreditUtf8.back(), '\n');
  EXPECT_EQ(kCreditUtf8.find('\n'), kCreditUtf8.size() - 1);
}

TEST(InstallerOnTerminal, TheFieldFollowsTheKeyTable) {
  InstallerOnTerminal t(25);
  t.wait_for_menu();
  t.session().send("1");
  t.wait_for_prompt();
  t.type_into_field("ab", "C:\\AVELINab", 28);
  t.type_into_field("\x7f", "C:\\AVELINa", 27);
  // Cursor keys, Delete, Home, End, F-keys and Tab: the cursor never moves.
  t.type_into_field("\x1b[D\x1b[H\x1b[F\x1b[3~\x1bOP\x1b[15~\t\x1b[1;5D", "C:\\AVELINa", 27);
  t.type_into_field("\xc3\xa9\x01", "C:\\AVELINaé☺", 29);
  std::string fill(33, 'z');  // up to 45 characters
  t.type_into_field(fill, "C:\\AVELINaé☺" + fill, 62);
  t.type_into_field("q", "C:\\AVELINaé☺" + fill, 62);  // the 46th is ignored
  t.type_into_field("\x7f", "C:\\AVELINaé☺" + fill.substr(1), 61);
  EXPECT_EQ(t.screen().text(11, 15, 2) + t.screen().text(11, 63, 1), "║ ║");
  t.session().send("\x1b");
  EXPECT_EQ(t.session().wait_exit(), 1 << 8);
}

struct OutcomeCase {
  const char* what;
  std::string keys;
  std::string outcome;
};

// Test names show what the case is about.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.what; }

class Outcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcomes, StandAloneOnAClearedScreen) {
  InstallerOnTerminal t(25);
  t.wait_for_menu();
  t.session().send(GetParam().keys);
  if (GetParam().outcome == kInstalledUtf8) {
    t.wait_for_key_prompt();
    t.session().send(" ");
  }
  EXPECT_EQ(t.session().wait_exit(), 1 << 8);
  const TerminalEmulator& s = t.screen();
  std::string line = GetParam().outcome.substr(0, GetParam().outcome.size() - 1);
  EXPECT_EQ(s.text(0, 0, 80).substr(0, line.size()), line) << s.dump();
  EXPECT_EQ(s.row(0).substr(line.size()).find_first_not_of(' '), std::string::npos);
  for (int row = 1; row < 25; ++row) EXPECT_TRUE(s.row_is_blank(row)) << s.dump();
  EXPECT_EQ(s.cursor_row(), 1);
  EXPECT_EQ(s.cursor_column(), 0);
  expect_terminal_handed_back(t.session());
}

const OutcomeCase kOutcomes[] = {
    {"2", "2", kLeftUtf8},
    {"Escape at the prompt", "1\x1b", kCancelledUtf8},
    {"a finished run", "1\r", kInstalledUtf8},
};
INSTANTIATE_TEST_SUITE_P(Endings, Outcomes, ::testing::ValuesIn(kOutcomes));

// The update's progress and the key prompt, the cursor after it.
void expect_finished_run_layout(const TerminalEmulator& s) {
  EXPECT_EQ(s.row(0), whole_row("Installation de HALDRUN")) << s.dump();
  EXPECT_EQ(s.row(1), whole_row("mise à jour en cours C:\\AVELIN\\AVELIN.EXE ... completed"));
  EXPECT_EQ(s.row(2), whole_row("création en cours C:\\AVELIN\\HALDRUN\\DONNEES.DAT ... completed"));
  EXPECT_TRUE(s.row_is_blank(3));
  EXPECT_EQ(s.row(4), whole_row("Appuyer sur une touche pour continuer"));
  EXPECT_EQ(s.cursor_row(), 4);
  EXPECT_EQ(s.cursor_column(), 37);
  EXPECT_TRUE(s.cursor_visible());
}

TEST(InstallerOnTerminal, AFinishedRunShowsItsProgressAndWaitsAfterTheKeyPrompt) {
  InstallerOnTerminal t(25);
  t.wait_for_menu();
  t.session().send("1\r");
  t.wait_for_key_prompt();
  expect_finished_run_layout(t.screen());
  t.session().send("x");
  EXPECT_EQ(t.session().wait_exit(), 1 << 8);
  EXPECT_EQ(read_file(t.dir() / "AVELIN" / kGameFile), new_game());
}

TEST(InstallerOnTerminal, AfterAnAbortTheProgressAndTheErrorStayVisible) {
  InstallerOnTerminal t(25, update_payload(), /*with_game=*/false);
  t.wait_for_menu();
  t.session().send("1\r");
  EXPECT_EQ(t.session().wait_exit(), 255 << 8);
  const TerminalEmulator& s = t.screen();
  EXPECT_EQ(s.text(0, 0, 24), "Installation de HALDRUN ") << s.dump();
  EXPECT_EQ(s.text(1, 0, 23), "AVELIN.EXE introuvable ") << s.dump();
  EXPECT_EQ(s.cursor_row(), 2);
  EXPECT_EQ(s.cursor_column(), 0);
  expect_terminal_handed_back(t.session());
  // What the user types now is echoed by the terminal itself.
  t.session().send("ls");
  EXPECT_TRUE(t.session().wait_for_row(2, "ls")) << s.dump();
}

struct BreakCase {
  const char* what;
  std::string keys_first;  // to reach the wait
  bool at_prompt;
  int signal;
};

// Test names show what the case is about.
void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.what; }

class Breaks : public ::testing::TestWithParam<BreakCase> {};

TEST_P(Breaks, LeaveTheScreenAndRestoreTheTerminal) {
  const BreakCase& c = GetParam();
  InstallerOnTerminal t(25);
  t.wait_for_menu();
  if (c.at_prompt) {
    t.session().send(c.keys_first);
    t.wait_for_prompt();
  }
  if (c.signal == SIGINT) t.session().send("\x03");  // the terminal raises SIGINT itself
  else kill(t.session().pid(), c.signal);
  int status = t.session().wait_exit();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << describe_status(status);
  const TerminalEmulator& s = t.screen();
  if (c.at_prompt) EXPECT_EQ(s.text(10, 15, 49), kBoxTop) << s.dump();
  else EXPECT_EQ(s.text(3, 15, 49), kBoxTop) << s.dump();
  EXPECT_EQ(s.row(0).find("HALDRUN:"), std::string::npos);
  EXPECT_EQ(s.cursor_column(), 0);
  EXPECT_EQ(s.cursor_row(), 24);  // under the credit line, for the shell
  expect_terminal_handed_back(t.session());
  EXPECT_EQ(read_file(t.dir() / "AVELIN" / kGameFile), old_game());
}

const BreakCase kBreaks[] = {
    {"Ctrl-C at the menu", "", false, SIGINT},
    {"Ctrl-C at the prompt", "1", true, SIGINT},
    {"SIGTERM at the menu", "", false, SIGTERM},
    {"SIGTERM at the prompt", "1", true, SIGTERM},
};
INSTANTIATE_TEST_SUITE_P(Signals, Breaks, ::testing::ValuesIn(kBreaks));

struct StopCase {
  const char* what;
  std::string keys;  // from the menu to the wait
  void (*expect_layout)(const TerminalEmulator&);
  std::string shows;     // a text of that wait's screen, to reach it
  std::string last_key;  // the one key that ends the wait
  int signal;            // SIGSTOP, or SIGTSTP as kill -TSTP sends it
  PtySession::Control control;
  bool stops;  // the kernel drops SIGTSTP where no shell controls the program
};

// Test names show what the case is about.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what; }

// What a shell shows on a terminal it took back, over the whole screen.
constexpr char kShellsText[] = "\x1b[H\x1b[2J[1]+  Stopped                 ./INSTALLE\r\n$ fg";

class StopsAndContinues : public ::testing::TestWithParam<StopCase> {};

// Stopped at a key wait and continued: the terminal is raw again, so that
// one key without Enter goes on, and the whole screen is drawn again over
// what the shell wrote meanwhile. A stop that a handler sees hands the
// terminal to the shell first, as a break does.
TEST_P(StopsAndContinues, TheTerminalIsRawAgainAndTheScreenDrawnAgain) {
  const StopCase& c = GetParam();
  InstallerOnTerminal t({25, 80}, update_payload(), /*with_game=*/true, c.control);
  t.wait_for_menu();
  t.session().send(c.keys);
  t.wait_for_text_anywhere(c.shows);
  size_t redraw_from = t.session().output().size();
  kill(t.session().pid(), c.signal);
  if (c.stops) {
    ASSERT_TRUE(t.session().wait_stopped()) << t.screen().dump();
    if (c.signal == SIGTSTP) expect_terminal_handed_back(t.session());
    t.session().shell_takes_terminal(kShellsText);
    ASSERT_TRUE(t.session().wait_until([](const TerminalEmulator& s) { return shows_anywhere(s, "Stopped"); }));
    redraw_from = t.session().output().size();
    kill(t.session().pid(), SIGCONT);
  }
  t.wait_for_whole_redraw(redraw_from, c.shows);
  c.expect_layout(t.screen());
  termios modes = t.session().modes();
  EXPECT_FALSE(modes.c_lflag & (ICANON | ECHO));
  t.session().send(c.last_key);
  EXPECT_EQ(t.session().wait_exit(), 1 << 8);
  expect_terminal_handed_back(t.session());
}

const auto kLeader = PtySession::Control::session_leader;
const auto kJob = PtySession::Control::shell_job;
const StopCase kStops[] = {
    {"SIGSTOP at the menu", "", expect_menu_layout, kCredit, "2", SIGSTOP, kLeader, true},
    {"SIGSTOP at the prompt", "1", expect_prompt_layout, "où trouver AVELIN", "\x1b", SIGSTOP, kLeader, true},
    {"SIGSTOP at the key prompt", "1\r", expect_finished_run_layout, kKeyPromptText, " ", SIGSTOP, kLeader, true},
    {"SIGSTOP of a shell's job", "1", expect_prompt_layout, "où trouver AVELIN", "\x1b", SIGSTOP, kJob, true},
    {"SIGTSTP at the menu", "", expect_menu_layout, kCredit, "2", SIGTSTP, kJob, true},
    {"SIGTSTP at the prompt", "1", expect_prompt_layout, "où trouver AVELIN", "\x1b", SIGTSTP, kJob, true},
    {"SIGTSTP at the key prompt", "1\r", expect_finished_run_layout, kKeyPromptText, " ", SIGTSTP, kJob, true},
    {"SIGTSTP with no shell to stop for", "", expect_menu_layout, kCredit, "2", SIGTSTP, kLeader, false},
};
INSTANTIATE_TEST_SUITE_P(Signals, StopsAndContinues, ::testing::ValuesIn(kStops));

// Stopped while the run writes its progress, and continued: the run goes
// on to its key prompt on a screen drawn afresh over the shell's text, and
// that prompt takes one key without Enter.
TEST(InstallerOnTerminal, AStopInTheMiddleOfTheRunLeavesNoTraceOnTheScreen) {
  constexpr int kLines = 20000;
  InstallerOnTerminal t(25, many_lines_payload(kLines));
  t.wait_for_menu();
  t.session().send("1\r");
  t.wait_for_text_anywhere("ligne ");
  kill(t.session().pid(), SIGSTOP);
  ASSERT_TRUE(t.session().wait_stopped()) << t.screen().dump();
  t.session().shell_takes_terminal(kShellsText);
  ASSERT_TRUE(t.session().wait_until([](const TerminalEmulator& s) { return shows_anywhere(s, "Stopped"); }));
  size_t redraw_from = t.session().output().size();
  kill(t.session().pid(), SIGCONT);
  // Drawn afresh at the run's next text; its last one is the key prompt.
  ASSERT_TRUE(t.session().wait_until([&](const TerminalEmulator& s) {
    return t.session().output().find("\x1b[H\x1b[2J", redraw_from) != std::string::npos &&
           s.row(24).starts_with(kKeyPromptText) && s.cursor_row() == 24 && s.cursor_column() == 37;
  })) << t.screen().dump();
  const TerminalEmulator& s = t.screen();
  EXPECT_EQ(s.row(24), whole_row(kKeyPromptText)) << s.dump();
  EXPECT_TRUE(s.row_is_blank(23));
  EXPECT_EQ(s.row(22), whole_row("ligne " + std::to_string(kLines)));
  EXPECT_EQ(s.row(0), whole_row("ligne " + std::to_string(kLines - 22)));
  EXPECT_FALSE(t.session().modes().c_lflag & (ICANON | ECHO));
  t.session().send(" ");
  EXPECT_EQ(t.session().wait_exit(), 1 << 8);
}

TEST(InstallerOnTerminal, KeysTypedBeforeTheMenuIsDrawnAreTakenByIt) {
  InstallerOnTerminal t(25);
  t.session().send("2");  // at once: maybe still in the terminal's line editing
  EXPECT_EQ(t.session().wait_exit(), 1 << 8);
  EXPECT_EQ(t.screen().text(0, 0, 25), "HALDRUN: Retourner au DOS") << t.screen().dump();
}

TEST(InstallerOnTerminal, TheDirectoryTypedWithAnAccentIsTheOneUpdated) {
  InstallerOnTerminal t(25);
  lay_down_game(t.dir() / "Jeué");
  t.wait_for_menu();
  t.session().send("1");
  t.wait_for_prompt();
  t.type_into_field(repeated("\x7f", 6) + "jeu\xc3\xa9", "C:\\jeué", 24);
  t.session().send("\r");
  t.wait_for_key_prompt();
  EXPECT_EQ(t.screen().row(1), whole_row("mise à jour en cours C:\\JEUé\\AVELIN.EXE ... completed"));
  t.session().send("\r");
  EXPECT_EQ(t.session().wait_exit(), 1 << 8);
  EXPECT_EQ(read_file(t.dir() / "Jeué" / kGameFile), new_game());
  EXPECT_EQ(read_file(t.dir() / "AVELIN" / kGameFile), old_game());
}

// The last progress lines of many_lines_payload(40) and the key prompt,
// with the cursor after it, on a terminal of that many rows.
void expect_newest_lines_and_key_prompt(const TerminalEmulator& s, int rows) {
  EXPECT_EQ(s.text(rows - 1, 0, 38), "Appuyer sur une touche pour continuer ") << s.dump();
  EXPECT_TRUE(s.row_is_blank(rows - 2));
  EXPECT_EQ(s.text(rows - 3, 0, 9), "ligne 40 ");
  EXPECT_EQ(s.text(0, 0, 9), "ligne " + std::to_string(40 - rows + 3) + " ");
  EXPECT_EQ(s.cursor_row(), rows - 1);
  EXPECT_EQ(s.cursor_column(), 37);
  EXPECT_TRUE(s.cursor_visible());
}

// More progress lines than rows: the screen scrolls as the DOS text screen would, and
// the last lines and the key prompt are in view, on 25 rows and on 24.
TEST_P(Heights, ProgressPastTheLastRowScrollsWithTheKeyPromptInView) {
  int rows = GetParam();
  InstallerOnTerminal t(rows, many_lines_payload(40));
  t.wait_for_menu();
  t.session().send("1\r");
  t.wait_for_key_prompt();
  expect_newest_lines_and_key_prompt(t.screen(), rows);
  t.session().send(" ");
  EXPECT_EQ(t.session().wait_exit(), 1 << 8);
  EXPECT_EQ(t.screen().text(0, 0, 29), "HALDRUN: Installation réussie");
}

struct SmallCase {
  const char* what;
  TerminalSize size;
};

// Test names show what the case is about.
void PrintTo(const SmallCase& c, std::ostream* os) { *os << c.what; }

class SmallTerminals : public ::testing::TestWithParam<SmallCase> {};

// Too small a window shows the notice in place of the screens; the keys go
// on working behind it, and a window made big enough shows where they led.
TEST_P(SmallTerminals, ShowTheNoticeAndTheScreenOnceBigEnough) {
  TerminalSize small = GetParam().size;
  InstallerOnTerminal t(small, update_payload());
  t.wait_for_size_notice();
  t.session().send("1");
  t.session().resize(25, 80);
  t.wait_for_prompt();
  expect_prompt_layout(t.screen());
  t.session().resize(small.rows, small.cols);
  t.wait_for_size_notice();
  t.session().send("\x1b");
  EXPECT_EQ(t.session().wait_exit(), 1 << 8);
  // The last picture is drawn whatever the size, cut at its width.
  EXPECT_EQ(t.screen().row(0), first_cells(whole_row("HALDRUN: Installation annulée"), small.cols))
      << t.screen().dump();
  EXPECT_EQ(t.screen().cursor_row(), 1);
  EXPECT_EQ(t.screen().cursor_column(), 0);
  expect_terminal_handed_back(t.session());
}

const SmallCase kSmallTerminals[] = {
    {"40 x 10", {10, 40}},
    {"79 x 25", {25, 79}},
    {"80 x 23", {23, 80}},
    {"20 x 4: the notice fills it", {4, 20}},
};
INSTANTIATE_TEST_SUITE_P(Windows, SmallTerminals, ::testing::ValuesIn(kSmallTerminals));

TEST(InstallerOnTerminal, AtTheSizeNoticeTwoLeavesAndCtrlCBreaks) {
  InstallerOnTerminal left({10, 40}, update_payload());
  left.wait_for_size_notice();
  left.session().send("2");
  EXPECT_EQ(left.session().wait_exit(), 1 << 8);
  EXPECT_EQ(left.screen().text(0, 0, 25), "HALDRUN: Retourner au DOS") << left.screen().dump();

  InstallerOnTerminal broken({10, 40}, update_payload());
  broken.wait_for_size_notice();
  broken.session().send("\x03");
  int status = broken.session().wait_exit();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << describe_status(status);
  // The notice no longer applies: the shell starts on a cleared terminal.
  for (int r = 0; r < 10; ++r) EXPECT_TRUE(broken.screen().row_is_blank(r)) << broken.screen().dump();
  EXPECT_EQ(broken.screen().cursor_row(), 0);
  EXPECT_EQ(broken.screen().cursor_column(), 0);
  expect_terminal_handed_back(broken.session());
}

// A window narrowed and widened again, at the menu and at the prompt, with
// a key typed while it was too narrow: each new size is drawn whole.
TEST(InstallerOnTerminal, AResizeDrawsTheScreenAgain) {
  InstallerOnTerminal t(25);
  t.wait_for_menu();
  t.session().resize(25, 60);
  t.wait_for_size_notice();
  t.session().resize(24, 80);
  t.wait_for_menu();
  expect_menu_layout(t.screen());
  t.session().send("1");
  t.wait_for_prompt();
  t.session().resize(30, 100);
  t.wait_for_prompt();
  t.session().resize(25, 60);
  t.wait_for_size_notice();
  t.session().send("\x7f");
  t.session().resize(25, 80);
  ASSERT_TRUE(t.session().wait_until([](const TerminalEmulator& s) {
    return s.text(11, 17, 9) == "C:\\AVELI " && s.cursor_column() == 25 && s.cursor_visible();
  })) << t.screen().dump();
  EXPECT_EQ(t.screen().text(8, 16, 47), "Dites au programme d'install. où trouver AVELIN");
  EXPECT_EQ(t.screen().text(10, 15, 49), kBoxTop);
  EXPECT_EQ(t.screen().text(12, 15, 49), kBoxBottom);
  EXPECT_NE(t.screen().row(23).find(kCredit), std::string::npos);
  t.session().send("\x1b");
  EXPECT_EQ(t.session().wait_exit(), 1 << 8);
}

struct GrowCase {
  const char* what;
  TerminalSize small;
  std::string keys;  // typed at the notice, to reach the screen
  PayloadWriter (*payload)();
  void (*expect_layout)(const TerminalEmulator&);
  std::string shows;  // a text of that screen
};

// Test names show what the case is about.
void PrintTo(const GrowCase& c, std::ostream* os) { *os << c.what; }

class GrowingTo24Rows : public ::testing::TestWithParam<GrowCase> {};

// A window too short, made exactly 80 x 24: the screen stands where a
// window of 80 x 24 from the start shows it, however short the window was
// while the screen was drawn.
TEST_P(GrowingTo24Rows, TheScreenStandsWhereItWouldAt24RowsFromTheStart) {
  const GrowCase& c = GetParam();
  InstallerOnTerminal t(c.small, c.payload());
  t.wait_for_size_notice();
  t.session().send(c.keys);
  size_t redraw_from = t.session().output().size();
  t.session().resize(24, 80);
  t.wait_for_whole_redraw(redraw_from, c.shows);
  c.expect_layout(t.screen());
  t.session().send(c.keys.empty() ? "2" : "\x1b");
  EXPECT_EQ(t.session().wait_exit(), 1 << 8);
}

// More lines than 20 rows hold, fewer than 24: all of them, from the top.
PayloadWriter twenty_lines_payload() { return many_lines_payload(20); }
void expect_twenty_lines_from_the_top(const TerminalEmulator& s) {
  EXPECT_EQ(s.text(0, 0, 8), "ligne 1 ") << s.dump();
  EXPECT_EQ(s.text(19, 0, 9), "ligne 20 ");
  EXPECT_TRUE(s.row_is_blank(20));
  EXPECT_EQ(s.row(21), whole_row("Appuyer sur une touche pour continuer"));
  EXPECT_EQ(s.cursor_row(), 21);
  EXPECT_EQ(s.cursor_column(), 37);
}

const GrowCase kGrowCases[] = {
    {"the menu from 80 x 20", {20, 80}, "", update_payload, expect_menu_layout, kCredit},
    {"the menu from 60 x 20", {20, 60}, "", update_payload, expect_menu_layout, kCredit},
    {"the menu from 80 x 23", {23, 80}, "", update_payload, expect_menu_layout, kCredit},
    {"the prompt from 80 x 20", {20, 80}, "1", update_payload, expect_prompt_layout, kCredit},
    {"the prompt from 60 x 20", {20, 60}, "1", update_payload, expect_prompt_layout, kCredit},
    {"the key prompt from 80 x 20", {20, 80}, "1\r", update_payload, expect_finished_run_layout, kKeyPromptText},
    {"20 lines and the key prompt from 80 x 20",
     {20, 80},
     "1\r",
     twenty_lines_payload,
     expect_twenty_lines_from_the_top,
     kKeyPromptText},
    {"20 lines and the key prompt from 60 x 20",
     {20, 60},
     "1\r",
     twenty_lines_payload,
     expect_twenty_lines_from_the_top,
     kKeyPromptText},
};
INSTANTIATE_TEST_SUITE_P(Windows, GrowingTo24Rows, ::testing::ValuesIn(kGrowCases));

// At the run's last key the newest lines stay in view through every size.
TEST(InstallerOnTerminal, AResizeAtTheLastKeyKeepsTheNewestLinesInView) {
  InstallerOnTerminal t(25, many_lines_payload(40));
  t.wait_for_menu();
  t.session().send("1\r");
  t.wait_for_key_prompt();
  t.session().resize(24, 80);
  ASSERT_TRUE(t.session().wait_for_row(23, "Appuyer sur une touche")) << t.screen().dump();
  expect_newest_lines_and_key_prompt(t.screen(), 24);
  t.session().resize(10, 40);
  t.wait_for_size_notice();
  t.session().resize(25, 80);
  ASSERT_TRUE(t.session().wait_for_row(24, "Appuyer sur une touche")) << t.screen().dump();
  expect_newest_lines_and_key_prompt(t.screen(), 25);
  t.session().send(" ");
  EXPECT_EQ(t.session().wait_exit(), 1 << 8);
  EXPECT_EQ(t.screen().text(0, 0, 29), "HALDRUN: Installation réussie");
}

// A payload's texts can neither colour, ring, move the cursor nor retitle
// the terminal: their control bytes are cells, in progress and error alike.
TEST(InstallerOnTerminal, ControlBytesFromThePayloadAreDrawnAsGlyphs) {
  InstallerOnTerminal t(25, control_bytes_payload(), /*with_game=*/false);
  t.wait_for_menu();
  t.session().send("1\r");
  EXPECT_EQ(t.session().wait_exit(), 255 << 8);
  const TerminalEmulator& s = t.screen();
  EXPECT_EQ(s.row(0), whole_row("Titre ←[31mROUGE•◘!")) << s.dump();
  EXPECT_EQ(s.row(1), whole_row("suite♪fin"));
  EXPECT_EQ(s.row(2), whole_row(kErrorShownUtf8));
  EXPECT_EQ(s.cursor_row(), 3);
  expect_only_listed_escapes(t.session().output());
}

}  // namespace
}  // namespace haldrun::testing

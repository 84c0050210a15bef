// The Windows installer under wine on a pseudo-terminal (wine gives it a
// real console there), read back cell by cell as the Linux installer's
// screens are: the menu, the prompt and its cursor, a run, the outcome
// line, keys from the console's events, and Ctrl-C handing the terminal
// back.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "installer_fixture.h"

namespace haldrun::testing {
namespace {

// The screens as the README shows them, row by row.
const char kMenu[] = R"(


               ╔═══════════════════════════════════════════════╗
               ║                                               ║
               ║      PROGRAMME D'INSTALLATION DE HALDRUN      ║
               ║                                               ║
               ╠═══════════════════════════════════════════════╣
               ║                                               ║
               ║     1. Installer HALDRUN sur le disque dur    ║
               ║                                               ║
               ║              2. Retourner au DOS              ║
               ║                                               ║
               ║                                               ║
               ╚═══════════════════════════════════════════════╝








             Programme d'installation conçu par l'équipe de HALDRUN
)";

const char kPrompt[] = R"(


                      PROGRAMME D'INSTALLATION DE HALDRUN




                Dites au programme d'install. où trouver AVELIN

               ╔═══════════════════════════════════════════════╗
               ║ C:\AVELIN                                     ║
               ╚═══════════════════════════════════════════════╝










             Programme d'installation conçu par l'équipe de HALDRUN
)";

// Each row of the screen with its trailing spaces dropped, 25 of them.
std::vector<std::string> rows_of(const TerminalEmulator& s) {
  std::vector<std::string> rows;
  for (int r = 0; r < s.rows(); ++r) {
    std::string row = s.row(r);
    rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
  }
  return rows;
}

std::vector<std::string> rows_of(const char* text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  rows.resize(25);
  return rows;
}

class WindowsInstallerOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    lay_down_game(drive_c() / "AVELIN");
    std::vector<uint8_t> payload = update_payload().payload();
    write_file(installer(), read_file(HALDRUN_WINDOWS_INSTALLER) + std::string(payload.begin(), payload.end()));
    session_ = std::make_unique<PtySession>(
        // The prefix too goes in the scratch directory, which is removed
        // whatever happens to the run.
        std::vector<std::string>{"/usr/bin/env", "WINE64=" WINE64_PATH, "WINE_RUN_DRIVE_C=" + drive_c().string(),
                                 "TMPDIR=" + dir_.path().string(), "bash", WINE_RUN_SCRIPT, WINE_TEMPLATE,
                                 installer().string()},
        25, 80, dir_.path());
  }
  fs::path drive_c() const { return dir_.path() / "C"; }
  fs::path installer() const { return dir_.path() / "INSTALL.EXE"; }
  PtySession& session() { return *session_; }
  const TerminalEmulator& screen() { return session_->screen(); }

  void wait_for_screen(const char* expected) {
    ASSERT_TRUE(session_->wait_until([&](const TerminalEmulator& s) { return rows_of(s) == rows_of(expected); }))
        << screen().dump();
  }
  // The menu parks the cursor off the screen, which hides it.
  void wait_for_menu() {
    wait_for_screen(kMenu);
    ASSERT_TRUE(session_->wait_until([](const TerminalEmulator& s) { return !s.cursor_visible(); }));
  }
  void wait_for_prompt() {
    wait_for_screen(kPrompt);
    ASSERT_TRUE(session_->wait_until([](const TerminalEmulator& s) {
      return s.cursor_visible() && s.cursor_row() == 11 && s.cursor_column() == 26;
    })) << "cursor at row "
        << screen().cursor_row() << " column " << screen().cursor_column();
  }
  void expect_terminal_handed_back() {
    termios modes = session_->modes();
    EXPECT_TRUE(modes.c_lflag & ECHO);
    EXPECT_TRUE(modes.c_lflag & ICANON);
    EXPECT_TRUE(modes.c_lflag & ISIG);
    EXPECT_TRUE(modes.c_iflag & ICRNL);
    EXPECT_TRUE(screen().cursor_visible());
  }

  ScratchDir dir_;
  std::unique_ptr<PtySession> session_;
};

TEST_F(WindowsInstallerOnTerminal, MenuPromptRunAndOutcomeAsOnLinux) {
  wait_for_menu();
  session().send("1");
  wait_for_prompt();
  session().send("\r");
  ASSERT_TRUE(session().wait_for_row(4, "Appuyer sur une touche pour continuer")) << screen().dump();
  const std::vector<std::string> run = {
      "Installation de HALDRUN",
      "mise à jour en cours C:\\AVELIN\\AVELIN.EXE ... completed",
      "création en cours C:\\AVELIN\\HALDRUN\\DONNEES.DAT ... completed",
      "",
      "Appuyer sur une touche pour continuer",
  };
  std::vector<std::string> shown = rows_of(screen());
  shown.resize(run.size());
  EXPECT_EQ(shown, run);
  session().send(" ");
  EXPECT_EQ(session().wait_exit(), 1 << 8);
  EXPECT_EQ(rows_of(screen())[0], "HALDRUN: Installation réussie");
  for (int r = 1; r < 25; ++r) EXPECT_TRUE(screen().row_is_blank(r)) << screen().dump();
  EXPECT_EQ(screen().cursor_row(), 1);
  EXPECT_EQ(screen().cursor_column(), 0);
  expect_terminal_handed_back();
  EXPECT_EQ(read_file(drive_c() / "AVELIN" / kGameFile), new_game());
  EXPECT_EQ(read_file(drive_c() / "AVELIN" / "HALDRUN" / kDataFile), new_data());
}

// Keys come as console key events: Alt+N, Backspace, letters made
// capitals on Enter, arrows and F-keys (ignored by the field), Enter. (wine's
// terminal holds a lone Escape back as the start of a sequence, so the
// Escape key is left to the key events' own test.)
TEST_F(WindowsInstallerOnTerminal, KeyEventsDriveTheMenuAndTheField) {
  wait_for_menu();
  session().send("\x1bn");
  wait_for_prompt();
  session().send("\x7f\x7f\x7f\x7f\x7f\x7f\x1b[A\x1bOP");
  ASSERT_TRUE(session().wait_until([](const TerminalEmulator& s) {
    return s.text(11, 17, 9) == "C:\\      " && s.cursor_column() == 20;
  })) << screen().dump();
  session().send("avelin");
  ASSERT_TRUE(session().wait_until([](const TerminalEmulator& s) {
    return s.text(11, 17, 9) == "C:\\avelin" && s.cursor_column() == 26;
  })) << screen().dump();
  session().send("\r");
  ASSERT_TRUE(session().wait_for_row(4, "Appuyer sur une touche pour continuer")) << screen().dump();
  session().send("x");
  EXPECT_EQ(session().wait_exit(), 1 << 8);
  EXPECT_EQ(rows_of(screen())[0], "HALDRUN: Installation réussie");
  EXPECT_EQ(read_file(drive_c() / "AVELIN" / kGameFile), new_game());
}

TEST_F(WindowsInstallerOnTerminal, AltMLeaves) {
  wait_for_menu();
  session().send("\x1bm");
  EXPECT_EQ(session().wait_exit(), 1 << 8);
  EXPECT_EQ(rows_of(screen())[0], "HALDRUN: Retourner au DOS");
  expect_terminal_handed_back();
  EXPECT_EQ(read_file(drive_c() / "AVELIN" / kGameFile), old_game());
}

// Ctrl-C is the console's break: the program ends with Windows' status for
// it, STATUS_CONTROL_C_EXIT, whose low byte (58) is what wine hands on.
TEST_F(WindowsInstallerOnTerminal, CtrlCHandsTheTerminalBackUnderTheScreen) {
  wait_for_menu();
  session().send("1");
  wait_for_prompt();
  session().send("\x03");
  EXPECT_EQ(session().wait_exit(), 58 << 8);
  EXPECT_EQ(rows_of(screen())[10], rows_of(kPrompt)[10]) << "the screen stays as it was";
  EXPECT_EQ(rows_of(screen())[11], rows_of(kPrompt)[11]);
  EXPECT_EQ(screen().cursor_row(), 24);
  EXPECT_EQ(screen().cursor_column(), 0);
  expect_terminal_handed_back();
}

}  // namespace
}  // namespace haldrun::testing

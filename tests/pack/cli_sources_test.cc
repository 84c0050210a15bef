// Blocks built from another old file than their own: a file renamed, a twin
// tree, a file made from an old one that its own block replaces, files that
// trade contents. Each is built plain and compressed, then applied, run
// through the installer, and taken up again after an interruption.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "cli_fixture.h"

namespace haldrun::pack::testing {
namespace {

namespace fs = std::filesystem;

// The flip by a nonzero mask guarantees a changed byte, and the insertion shifts everything from
// at onwards. at must not exceed the size, and bytes must not be empty. edited(a, 9000, "renamed")
// changes byte 4500 and moves the bytes from 9000 on up by 7.
Bytes edited(Bytes bytes, size_t at, std::string_view inserted) {
  bytes[at / 2] ^= 0x5A;
  bytes.insert(bytes.begin() + long(at), inserted.begin(), inserted.end());
  return bytes;
}

// files, and nine copies of bytes in directories of their own.
std::map<std::string, Bytes> copies_of(const Bytes& bytes, std::map<std::string, Bytes> files) {
  for (int i = 1; i <= 9; ++i) files["COPY" + std::to_string(i) + "/B.DAT"] = bytes;
  return files;
}

// The trees are keyed with forward slashes, as files are written to disk, while read_from and
// before spell names with backslashes, as list prints them. unix_path goes from the second form to
// the first. Every source in read_from must also be a key of old_files, since the round trip looks
// it up with at().
struct SourceCase {
  const char* what;
  std::map<std::string, Bytes> old_files, new_files;
  // Which old file the block of each new file opens to read (besides its own).
  std::vector<std::pair<std::string, std::string>> read_from;
  // Blocks that must run before another one: its installed name first.
  std::vector<std::pair<std::string, std::string>> before;
};

std::vector<SourceCase> source_cases() {
  Bytes a = random_bytes(40000, 11), b = random_bytes(30000, 12), z = random_bytes(20000, 13);
  Bytes leaps = random_bytes(600, 14);
  // The twin is a plus 600 bytes at its end, so the two X files are close but never equal.
  Bytes right_x = a;
  right_x.insert(right_x.end(), leaps.begin(), leaps.end());
  // before is filled only where the update rewrites the file another block reads: Q.DAT must be
  // installed while P.DAT still holds its old bytes. An old archive that stays unchanged needs no
  // order. The two files that trade contents list no reads, because whichever is installed first
  // takes away the bytes the other would read; there only the resulting trees count.
  return {
      {"a renamed file",
       {{"DATA/OLDNAME.DAT", a}, {"KEEP.TXT", bytes_of("kept\n")}},
       {{"DATA/NEWNAME.DAT", edited(a, 9000, "renamed")}, {"KEEP.TXT", bytes_of("kept\n")}},
       {{"DATA\\NEWNAME.DAT", "DATA\\OLDNAME.DAT"}},
       {}},
      {"a twin tree gains a file its twin had",
       {{"ZONE/X", a}, {"RIGHT/X", right_x}, {"ZONE/Y", b}},
       {{"ZONE/X", edited(a, 100, "new rule")},
        {"RIGHT/X", edited(right_x, 100, "new rule")},
        {"ZONE/Y", b},
        {"RIGHT/Y", edited(b, 20000, "leap")}},
       {{"RIGHT\\Y", "ZONE\\Y"}},
       {}},
      {"a new file made from an old one that is replaced",
       {{"P.DAT", a}},
       {{"P.DAT", z}, {"Q.DAT", edited(a, 30000, "moved here")}},
       {{"Q.DAT", "P.DAT"}},
       {{"Q.DAT", "P.DAT"}}},
      {"one old file read by several new ones",
       {{"BASE.RES", a}, {"OTHER.RES", b}},
       {{"BASE.RES", edited(a, 5000, "v2")},
        {"OTHER.RES", b},
        {"MAPS/M1", edited(a, 100, "one")},
        {"MAPS/M2", edited(a, 20000, "two")}},
       {{"MAPS\\M1", "BASE.RES"}, {"MAPS\\M2", "BASE.RES"}},
       {{"MAPS\\M1", "BASE.RES"}, {"MAPS\\M2", "BASE.RES"}}},
      {"an archive split in two",
       {{"DATA.RES", concat({a, b})}},
       {{"DATA.RES", concat({a, b})}, {"PART1.RES", edited(a, 700, "1")}, {"PART2.RES", edited(b, 900, "2")}},
       {{"PART1.RES", "DATA.RES"}, {"PART2.RES", "DATA.RES"}},
       {}},
      {"two archives merged into a new one",
       {{"A.RES", a}, {"B.RES", b}},
       {{"A.RES", a}, {"B.RES", b}, {"ALL.RES", concat({edited(b, 300, "b"), edited(a, 500, "a")})}},
       {{"ALL.RES", "A.RES"}, {"ALL.RES", "B.RES"}},
       {}},
      {"a file that takes in another one",
       {{"MAIN.DAT", a}, {"EXTRA.DAT", b}},
       {{"MAIN.DAT", concat({edited(a, 100, "m"), edited(b, 200, "x")})}, {"EXTRA.DAT", b}},
       {{"MAIN.DAT", "MAIN.DAT"}, {"MAIN.DAT", "EXTRA.DAT"}},
       {}},
      {"a file taking in one of nine copies of another",
       copies_of(b, {{"MAIN.DAT", a}}),
       copies_of(b, {{"MAIN.DAT", concat({edited(a, 100, "m"), edited(b, 200, "x")})}}),
       {{"MAIN.DAT", "COPY1\\B.DAT"}},
       {}},
      {"two files that trade contents",
       {{"A.DAT", a}, {"B.DAT", b}},
       {{"A.DAT", edited(b, 10, "a")}, {"B.DAT", edited(a, 10, "b")}},
       {},
       {}},
  };
}

class SourcesAcrossFiles : public PackCliTest, public ::testing::WithParamInterface<bool> {
 protected:
  // All cases of a test share one directory, so both trees are removed first; a file left by the
  // previous case would otherwise become part of this case's payload.
  void lay(const SourceCase& c) {
    fs::remove_all(path("old"));
    fs::remove_all(path("new"));
    fs::create_directories(path("old"));
    fs::create_directories(path("new"));
    for (const auto& [rel, bytes] : c.old_files) write_file(path("old/" + rel), bytes);
    for (const auto& [rel, bytes] : c.new_files) write_file(path("new/" + rel), bytes);
  }
  // Starts from the old tree that lay wrote last, so lay must run first. The removal is needed
  // because fs::copy without an overwrite option fails on files that exist.
  void fresh_game(const std::string& game) {
    fs::remove_all(path(game));
    fs::create_directories(path(game));
    fs::copy(path("old"), path(game), fs::copy_options::recursive);
  }
  std::vector<std::string> build_args(const std::string& out) {
    std::vector<std::string> args = {"build", "old", "new", "-o", out};
    if (GetParam()) args.push_back("--compress");
    return args;
  }
};

std::string unix_path(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// The line of the OP_OPEN_SOURCE command naming name, as list shows it.
std::string opened(const std::string& name) { return "OP_OPEN_SOURCE \"" + name + "\""; }

// Follows each case through one payload: list shows the planned reads and their order, verify and
// apply work on a fresh copy of the old tree, then the same payload runs from the attached
// installer.
TEST_P(SourcesAcrossFiles, RoundTripThroughApplyAndTheInstaller) {
  for (const SourceCase& c : source_cases()) {
    lay(c);
    Result built = pack(build_args("p.bin"));
    ASSERT_EQ(built.code, 0) << c.what << ": " << built.err;
    Result listed = pack({"list", "p.bin"});
    for (const auto& [target, source] : c.read_from) {
      // If no created-file message names the target, its block is taken to start where it opens
      // its own old file. If neither is found, block is npos, the next search finds nothing and
      // the check below fails.
      size_t block = listed.out.find(target + " ... \"");  // a created file's message
      if (block == std::string::npos) block = listed.out.find(opened(target) + "\n");
      size_t open = listed.out.find(opened(source) + "\n", block);
      EXPECT_NE(open, std::string::npos) << c.what << ": " << target << "\n" << listed.out;
      // The source must be opened before the target's temporary file is installed, which places
      // the read in this target's block and not in a later one.
      EXPECT_LT(open, listed.out.find("\"0.$$$\" \"" + target + "\"\n")) << c.what << ": " << target;
    }
    for (const auto& [first, then] : c.before)
      EXPECT_LT(listed.out.find("OP_INSTALL \"0.$$$\" \"" + first + "\""),
                listed.out.find("OP_INSTALL \"0.$$$\" \"" + then + "\""))
          << c.what << "\n"
          << listed.out;

    fresh_game("game");
    Result verified = pack({"verify", "p.bin", "game"});
    EXPECT_EQ(verified.code, 0) << c.what << "\n" << verified.out;
    for (const auto& [target, source] : c.read_from) {
      std::string rel = unix_path(source);
      auto now = c.new_files.find(rel);
      // In the P.DAT case the source is itself rewritten, so it is skipped. OLDNAME.DAT is missing
      // from the new tree and DATA.RES is the same in both, so those must be reported as read and
      // kept.
      if (now != c.new_files.end() && now->second != c.old_files.at(rel)) continue;  // updated: not kept
      EXPECT_NE(listed.out.find("files read and kept"), std::string::npos) << c.what << "\n" << listed.out;
      EXPECT_NE(verified.out.find(source + ": as it is"), std::string::npos) << c.what << "\n" << verified.out;
    }
    Result applied = pack({"apply", "p.bin", "game"});
    ASSERT_EQ(applied.code, 0) << c.what << ": " << applied.err;
    // Only the files of new are looked up in game, so an old file such as OLDNAME.DAT may remain.
    EXPECT_TRUE(trees_equal("game", "new")) << c.what;
    for (const auto& [target, source] : c.read_from)  // the sources opened say nothing
      EXPECT_NE(applied.out.find((c.old_files.count(unix_path(target)) ? "mise à jour en cours GAME\\" : "creating ") +
                                 target + " ... completed\n"),
                std::string::npos)
          << applied.out;
    // Run again on the game it made: stopped at the checks, or, where
    // every file checked is only read, writing the created files again.
    pack({"apply", "p.bin", "game"});
    // The second run's exit status is left unchecked, as either outcome is allowed; what matters
    // is that the finished tree keeps its contents.
    EXPECT_TRUE(trees_equal("game", "new")) << c.what;

    ASSERT_EQ(pack({"attach", HALDRUN_INSTALLER, "p.bin", "-o", "setup"}).code, 0);
    fresh_game("AVELIN");
    // The shell's printf turns the escape into a carriage return, so setup reads three bytes: 1,
    // return, space. Standard error has its own file so that it can be checked for being empty.
    std::string run = "cd " + quote(dir_) + " && printf '1\\r ' | ./setup >out.txt 2>err.txt";
    // The status is that of setup, the last command of the pipe. Here 1 goes with a run that did
    // its work, as the tree check shows.
    EXPECT_EQ(WEXITSTATUS(std::system(run.c_str())), 1) << c.what << ": " << text_of(path("err.txt"));
    EXPECT_EQ(text_of(path("err.txt")), "") << c.what;
    EXPECT_TRUE(trees_equal("AVELIN", "new")) << c.what;
  }
}

// A run cut short anywhere is finished by the next one: every prefix of the
// blocks done, as the first run leaves them.
TEST_P(SourcesAcrossFiles, AnInterruptedRunIsFinished) {
  for (const SourceCase& c : source_cases()) {
    lay(c);
    ASSERT_EQ(pack(build_args("p.bin")).code, 0) << c.what;
    Result listed = pack({"list", "p.bin"});
    std::vector<std::string> installed;  // in the run's order
    for (size_t at = listed.out.find("OP_INSTALL \"0.$$$\" \""); at != std::string::npos;
         at = listed.out.find("OP_INSTALL \"0.$$$\" \"", at + 1)) {
      // The searched text is 20 characters long, so start is the first character of the name and
      // the next quote ends it.
      size_t start = at + 20, end = listed.out.find('"', start);
      std::string name = listed.out.substr(start, end - start);
      std::replace(name.begin(), name.end(), '\\', '/');
      installed.push_back(name);
    }
    // Counts new files that are absent from the old tree or differ from it. Each must have one
    // install, so an unchanged KEEP.TXT adds none.
    size_t changed = std::count_if(c.new_files.begin(), c.new_files.end(), [&](const auto& f) {
      auto o = c.old_files.find(f.first);
      return o == c.old_files.end() || o->second != f.second;
    });
    ASSERT_EQ(installed.size(), changed) << c.what << "\n" << listed.out;
    // Tries each proper prefix: three installs give runs with one and two done, and a case with a
    // single install has nothing to try. With the traded files, one already has its new bytes, so
    // the other must be finished without the old contents that were there.
    for (size_t done = 1; done < installed.size(); ++done) {
      fresh_game("game");
      for (size_t i = 0; i < done; ++i) {
        fs::create_directories(fs::path(path("game/" + installed[i])).parent_path());
        // Finished blocks are imitated by copying their results from new. Updated files already
        // exist in the game, hence the overwrite; created ones may need their directory first.
        fs::copy_file(path("new/" + installed[i]), path("game/" + installed[i]), fs::copy_options::overwrite_existing);
      }
      Result applied = pack({"apply", "p.bin", "game"});
      EXPECT_EQ(applied.code, 0) << c.what << ", " << done << " done: " << applied.err;
      EXPECT_TRUE(trees_equal("game", "new")) << c.what << ", " << done << " done";
    }
  }
}

// Bool() runs each test with false and true, which build_args turns into a build without or with
// --compress.
INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, SourcesAcrossFiles, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

}  // namespace
}  // namespace haldrun::pack::testing

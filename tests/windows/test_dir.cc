// The engine tests' directory on Windows. Each test runs under wine on a
// drive C: of its own (wine_run.sh), so its directory is C:\ itself and the
// default destination C:\AVELIN\ is a real path on a real drive.
#include <windows.h>

#include <filesystem>

#include "tests/engine/test_support.h"

namespace haldrun::testing {

namespace fs = std::filesystem;

namespace {

// Read-only files are removed too, as on POSIX.
void remove_tree(const fs::path& root) {
  std::error_code ignored;
  if (fs::is_directory(root, ignored))
    for (const auto& entry : fs::recursive_directory_iterator(root, ignored))
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(root.c_str(), FILE_ATTRIBUTE_NORMAL);
  fs::remove_all(root, ignored);
}

}  // namespace

void EngineTest::SetUp() {
  previous_dir_ = fs::current_path().string();
  dir_ = "C:";
  fs::current_path("C:\\");
  remove_tree("C:\\AVELIN");
  fs::create_directory("AVELIN");
}

void EngineTest::TearDown() {
  fs::current_path(previous_dir_);
  remove_tree("C:\\AVELIN");
  remove_tree("C:\\payload.bin");
}

}  // namespace haldrun::testing

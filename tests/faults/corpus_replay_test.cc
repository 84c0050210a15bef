// Replays the payload fuzzer's committed corpus through the fuzzer's own
// entry, so that the normal test run (gcc, sanitizers) keeps every case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/faults/fuzz_entry.h"

namespace haldrun::testing {
namespace {

TEST(PayloadCorpus, EveryCaseEndsWithAnExitCodeAndNoFault) {
  std::vector<std::filesystem::path> cases;
  for (const auto& entry : std::filesystem::directory_iterator(HALDRUN_CORPUS_DIR))
    if (entry.is_regular_file()) cases.push_back(entry.path());
  ASSERT_FALSE(cases.empty()) << "no corpus in " << HALDRUN_CORPUS_DIR;
  std::sort(cases.begin(), cases.end());
  for (const auto& path : cases) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    int code = run_fuzzed_payload(bytes.data(), bytes.size());
    // make_fault_corpus names the exit code its cases must give; an "any-"
    // case, or one that the fuzzer found, only has to end cleanly.
    std::string name = path.filename().string();
    if (name.starts_with("exit0-")) EXPECT_EQ(code, 0) << name;
    else if (name.starts_with("exit255-")) EXPECT_EQ(code, 255) << name;
    else EXPECT_TRUE(code == 0 || code == 255) << name << " gave " << code;
  }
}

}  // namespace
}  // namespace haldrun::testing

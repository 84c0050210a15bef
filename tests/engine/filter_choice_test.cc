// Which targets get a literal filter: a long target is decided on samples
// of its literals where they are clear, and weighed whole where they are
// not; a short one is always weighed whole.
#include "engine/format/filter_choice.h"

#include <gtest/gtest.h>

#include "engine/format/literal_filter.h"
#include "engine/format/payload_writer.h"
#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

// What the cost says of the literals, filtered and not, weighed on the
// samples (1 MiB of them) and whole.
struct SampleCase {
  const char* name;
  size_t size;
  size_t sample_bytes, sample_filtered;
  size_t whole_bytes, whole_filtered;
  uint8_t expected;
  bool weighed_whole;
};
void PrintTo(const SampleCase& c, std::ostream* out) { *out << c.name; }

const SampleCase kSampleCases[] = {
    {"LongAndSmallerFilteredOnItsSamples", 5 << 20, 100, 80, 100, 120, 1, false},
    {"LongAndLargerFilteredOnItsSamples", 5 << 20, 80, 100, 100, 90, kNoFilter, false},
    {"LongAndCloseOnItsSamples", 5 << 20, 100, 95, 100, 99, 1, true},
    {"LongAndCloseOnItsSamplesLargerWhole", 5 << 20, 100, 95, 99, 100, kNoFilter, true},
    {"ShortWeighedWhole", 1 << 20, 100, 80, 100, 120, kNoFilter, true},
};

class SampledFilterChoice : public ::testing::TestWithParam<SampleCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, SampledFilterChoice, ::testing::ValuesIn(kSampleCases),
                         [](const ::testing::TestParamInfo<SampleCase>& c) { return c.param.name; });

TEST_P(SampledFilterChoice, ChoosesAsItsWeighingSays) {
  const SampleCase& c = GetParam();
  std::vector<uint8_t> literals = noise_bytes(c.size, 7);
  PayloadWriter w;
  w.open_target("0.$$$", uint32_t(literals.size()));
  w.add(literals);
  w.close_target(stamp_of(std::string(literals.begin(), literals.end())));
  w.install("0.$$$", "SON.VOC");
  w.end();
  size_t longest = 0;
  PackedCost cost = [&](std::span<const uint8_t> s) {
    // Filtered noise differs from the noise from its second byte on.
    bool filtered = s[1] != literals[1];
    bool whole = s.size() == literals.size();
    longest = std::max(longest, s.size());
    if (whole) return filtered ? c.whole_filtered : c.whole_bytes;
    return filtered ? c.sample_filtered : c.sample_bytes;
  };
  std::vector<uint8_t> filters = chosen_filters(w.data(), w.commands(), cost);
  EXPECT_EQ(filters.empty() ? kNoFilter : filters[0], c.expected);
  EXPECT_EQ(longest == literals.size(), c.weighed_whole);
  if (!c.weighed_whole) {
    EXPECT_LE(longest, size_t(1) << 20);
  }
}

}  // namespace
}  // namespace haldrun::testing

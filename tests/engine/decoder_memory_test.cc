// The decoders' block of memory: takes apart from each other, and those of
// a large page or more on one, advised for large pages, where asked.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/packed/decoder_memory.h"
#include "host/env.h"
#include "host/memory.h"

namespace haldrun::testing {
namespace {

// While it lives, the advice for large pages is recorded, not given.
class AdviceSeen : public host::EnvWrapper {
 public:
  AdviceSeen() : EnvWrapper(host::system_env()) { host::set_env(this); }
  ~AdviceSeen() override { host::set_env(nullptr); }
  void advise_large_pages(uint8_t* data, size_t size) override { advised.push_back({data, size}); }
  struct Advice {
    uint8_t* data;
    size_t size;
  };
  std::vector<Advice> advised;
};

bool on_large_page(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p) % host::kLargePage == 0; }

TEST(DecoderMemory, TakesOfALargePageOrMoreStartOnOneWhereAsked) {
  struct Case {
    const char* what;
    bool large_pages;
  };
  const size_t kRing = host::kLargePage + (384 << 10);
  const std::vector<size_t> kTakes = {1000, kRing, 64 << 10, kRing, host::kLargePage, 7};
  for (const Case& c : {Case{"large pages", true}, Case{"small pages", false}}) {
    size_t needed = 0;
    for (size_t take : kTakes) needed += DecoderMemory::rounded(take);
    AdviceSeen seen;
    DecoderMemory memory(needed, c.large_pages);
    std::vector<uint8_t*> taken;
    for (size_t take : kTakes) {
      taken.push_back(memory.take(take));
      std::fill_n(taken.back(), take, uint8_t(taken.size()));  // each all its own
      EXPECT_EQ(reinterpret_cast<uintptr_t>(taken.back()) % 64, 0u) << c.what;
    }
    for (size_t i = 0; i < kTakes.size(); ++i) {
      EXPECT_EQ(taken[i][0], uint8_t(i + 1)) << c.what << ", take " << i;
      EXPECT_EQ(taken[i][kTakes[i] - 1], uint8_t(i + 1)) << c.what << ", take " << i;
    }
    std::vector<size_t> advised;
    for (const AdviceSeen::Advice& a : seen.advised) {
      EXPECT_TRUE(on_large_page(a.data)) << c.what;
      advised.push_back(a.size);
    }
    if (c.large_pages) {
      EXPECT_EQ(advised, (std::vector<size_t>{kRing, kRing, host::kLargePage}));
      for (size_t i : {1, 3, 4}) EXPECT_TRUE(on_large_page(taken[i])) << "take " << i;
    } else {
      EXPECT_TRUE(advised.empty());
    }
  }
}

}  // namespace
}  // namespace haldrun::testing

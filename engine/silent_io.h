// A run that shows nothing and waits for no key: it keeps the error text,
// with the errno of the failure that raised it, for the caller to judge.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "engine/run_state.h"

namespace haldrun {

class SilentRunIO : public RunIO {
 public:
  void progress(std::string_view) override {}
  void error(std::string_view text) override {
    errors += text;
    reason = errno;  // of the call that failed: nothing since has set it
  }
  void wait_key() override {}

  std::string errors;
  int reason = 0;
};

}  // namespace haldrun

// A run that shows nothing and waits for no key: it keeps the error text,
// with the system's error number of the host call that failed last (the
// one that raised it, when a call of the host did), for the caller to judge.
#pragma once

#include <string>
#include <string_view>

#include "engine/run/run_state.h"
#include "host/error.h"

namespace haldrun {

class SilentRunIO : public RunIO {
 public:
  void progress(std::string_view) override {}
  void error(std::string_view text) override {
    errors += text;
    reason = host::last_error().code;
  }
  void wait_key() override {}

  std::string errors;
  int reason = 0;
};

}  // namespace haldrun

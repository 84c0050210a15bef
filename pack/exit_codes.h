// The exit codes of haldrun-pack, all in one place.
#pragma once

#include "engine/common/report.h"

namespace haldrun::pack {

constexpr int kWorkFailed = 1;  // the work itself failed, or verify says no
constexpr int kUsageError = 2;  // a bad command line
// apply: the run stopped on an error, as the installer's does.
constexpr int kRunAborted = kPatchAbortExitCode;

}  // namespace haldrun::pack

// The pack's threads share the engine's way of spreading work.
#pragma once

#include "engine/common/side_by_side.h"

namespace haldrun::pack {
using haldrun::run_side_by_side;
}  // namespace haldrun::pack

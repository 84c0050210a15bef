/*
 * Copies argv into strings unconverted; output needs no mode switch here.
 */
#include "host/tool_process.h"

namespace haldrun::host {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void use_binary_output() {}

}  // namespace haldrun::host

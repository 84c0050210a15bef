/*
 * Gives a command-line tool its arguments in UTF-8, split anew from the process's wide command
 * line, and sets stdout and stderr to binary so that "\n" does not become "\r\n" on the way out.
 */
#include "host/tool_process.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "host/windows/wide.h"

namespace haldrun::host {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // If the split fails, argv is passed on unconverted.
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(windows::to_utf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

void use_binary_output() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace haldrun::host

// haldrun-pack's subcommands, one table.
#pragma once

#include <string_view>

namespace haldrun::pack {

struct Subcommand {
  const char* name;
  const char* usage;                  // the synopsis line
  const char* summary;                // one line for the overview
  const char* help;                   // the rest of `haldrun-pack NAME --help`
  int (*run)(int argc, char** argv);  // argv[0] is the subcommand
};

// Writes "haldrun-pack: text" to stderr.
void complain(std::string_view text);

bool wants_help(int argc, char** argv);
void print_help(const Subcommand& command);

extern const Subcommand kApply;
extern const Subcommand kAttach;
extern const Subcommand kBuild;
extern const Subcommand kList;
extern const Subcommand kVerify;

}  // namespace haldrun::pack

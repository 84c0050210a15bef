// The command lines of haldrun-pack: positional arguments and options
// with a value ("-o FILE", "--heading TEXT", "--heading=TEXT"), flags.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace haldrun::pack {

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  const std::string* option(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
  }
};

// argv[0] is the subcommand. Complains and gives nullopt on an unknown
// option, a missing value, or a positional count other than positional.
// Flags ("--verbose") take no value; a given flag maps to "".
std::optional<Arguments> parse_arguments(int argc, char** argv, std::initializer_list<const char*> value_options,
                                         size_t positional, std::initializer_list<const char*> flags = {});

}  // namespace haldrun::pack

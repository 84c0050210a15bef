// The command lines of haldrun-pack: positional arguments, options with a
// value ("-o FILE", "--heading TEXT", "--heading=TEXT"), which may repeat,
// and flags ("--replace").
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace haldrun::pack {

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> options;  // every value, in order; flags hold none
  // The last value given, or nullptr.
  const std::string* option(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() || it->second.empty() ? nullptr : &it->second.back();
  }
  std::vector<std::string> values(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? std::vector<std::string>{} : it->second;
  }
  bool has(const std::string& name) const { return options.count(name) != 0; }
};

// How many positional arguments a command takes: n, or least to most.
struct PositionalCount {
  PositionalCount(size_t n) : least(n), most(n) {}
  PositionalCount(size_t least_, size_t most_) : least(least_), most(most_) {}
  size_t least, most;
};

// argv[0] is the subcommand. Complains and gives nullopt on an unknown
// option, a missing value, a value given to a flag, or a positional count
// outside positional; with positional_names ("FILE and DIR") that last
// complaint names them in place of counting. A flag among inline_values
// may carry a value after "=" ("--compress=19"), and only there.
std::optional<Arguments> parse_arguments(int argc, char** argv, std::initializer_list<const char*> value_options,
                                         PositionalCount positional, std::initializer_list<const char*> flags = {},
                                         const char* positional_names = nullptr,
                                         std::initializer_list<const char*> inline_values = {});

}  // namespace haldrun::pack

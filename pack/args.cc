/*
 * Sorts the words of a subcommand into positional arguments and option values in one pass from
 * left to right, and checks the positional count at the end. The first mistake complains and
 * returns nullopt, so a caller gets a complete Arguments or none. Which names are legal comes
 * entirely from the caller's lists.
 */
#include "pack/args.h"

#include <algorithm>
#include <cstring>

#include "pack/cli.h"

namespace haldrun::pack {

namespace {

bool among(std::initializer_list<const char*> names, const std::string& name) {
  return std::any_of(names.begin(), names.end(), [&](const char* o) { return name == o; });
}

}  // namespace

std::optional<Arguments> parse_arguments(int argc, char** argv, std::initializer_list<const char*> value_options,
                                         PositionalCount positional, std::initializer_list<const char*> flags,
                                         const char* positional_names,
                                         std::initializer_list<const char*> inline_values) {
  Arguments out;
  std::string command = argv[0];
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An empty word and a lone "-" count as positional arguments.
    if (arg.size() < 2 || arg[0] != '-') {
      out.positional.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    bool inline_value = false;
    // Only a "--" name is split, at its first "=": "--heading=a=b" gives the value "a=b", while
    // "-o=x" stays whole and is looked up under that name.
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    if (among(flags, name)) {
      if (inline_value && among(inline_values, name)) {
        out.options[name].push_back(value);
        continue;
      }
      if (inline_value) {
        complain("option " + name + " takes no value");
        return std::nullopt;
      }
      // Indexing creates an entry without values: has() then finds the flag, and option() still
      // gives nullptr.
      out.options[name];
      continue;
    }
    if (!among(value_options, name)) {
      complain("unknown option '" + name + "' for " + command + " (try haldrun-pack " + command + " --help)");
      return std::nullopt;
    }
    if (!inline_value) {
      if (i + 1 >= argc) {
        complain("option " + name + " needs a value");
        return std::nullopt;
      }
      // The next word is taken whatever it looks like, so "-o --replace" makes "--replace" the
      // value.
      value = argv[++i];
    }
    out.options[name].push_back(value);
  }
  if (out.positional.size() < positional.least || out.positional.size() > positional.most) {
    std::string wanted = positional_names
                             ? std::string(positional_names)
                             : std::to_string(positional.least) + (positional.least == 1 ? " argument" : " arguments") +
                                   ", not " + std::to_string(out.positional.size());
    complain(command + " takes " + wanted + " (try haldrun-pack " + command + " --help)");
    return std::nullopt;
  }
  return out;
}

}  // namespace haldrun::pack

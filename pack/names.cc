/*
 * Turns a tree's relative path into a backslash-separated CP437 name, or throws PackError at the
 * first rule the path breaks. payload_name converts the whole path first, then checks and joins it
 * one component at a time, so the Windows checks see single CP437 components. The other two
 * functions stand apart from it: one picks a free temporary name, the other words the warnings
 * about long names. Nothing here keeps state between calls.
 */
#include "pack/names.h"

#include "host/ascii.h"
#include "host/cp437.h"
#include "pack/pack_error.h"

namespace haldrun::pack {

namespace {

[[noreturn]] void refuse(std::string_view relative, const std::string& why) {
  throw PackError("cannot carry the name '" + std::string(relative) + "': " + why);
}

// The characters besides ':' and '\' that no Windows name may hold.
constexpr std::string_view kWindowsReserved = "<>\"|?*";

// The device names that Windows takes for its devices in every directory,
// with an extension too ("NUL.TXT").
bool is_device_name(std::string_view component) {
  // Only the part before the first dot counts, in lower case and without trailing spaces: "Aux
  // .tar.gz" is compared as "aux".
  std::string stem = host::ascii_lowered(std::string(component.substr(0, component.find('.'))));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (const char* device : {"con", "prn", "aux", "nul"})
    if (stem == device) return true;
  // The size test also guards stem[3] below: "lpt1" is a device, "com0" and "com10" are not.
  bool numbered = stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt"));
  return numbered && stem[3] >= '1' && stem[3] <= '9';
}

// What Windows, where most games are installed, cannot hold: the player's
// installer could never create the name there.
void refuse_unless_windows_holds(std::string_view relative, const std::string& component) {
  for (char c : component)
    if (kWindowsReserved.find(c) != std::string_view::npos)
      refuse(relative, std::string("it holds a '") + c + "', which Windows does not allow in a name");
  if (is_device_name(component)) refuse(relative, "Windows keeps the name '" + component + "' for a device");
  // back() needs a component that is not empty; payload_name refuses empty ones before it calls
  // this.
  if (component.back() == '.' || component.back() == ' ')
    refuse(relative, "it ends a name with a '.' or a space, which Windows drops");
}

}  // namespace

std::string payload_name(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') refuse(relative, "it is not a relative path");
  auto cp437 = host::utf8_to_cp437(relative);
  if (!cp437) refuse(relative, "code page 437 has no spelling for one of its characters");
  std::string name;
  size_t start = 0;
  // With <= a trailing slash still gets its turn: for "a/" start reaches 2, the size, and the
  // empty component there is refused.
  while (start <= cp437->size()) {
    size_t slash = cp437->find('/', start);
    std::string component = cp437->substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (component.empty() || component == "." || component == "..")
      refuse(relative, "it holds an empty, \".\" or \"..\" component");
    // Unsigned, because CP437 letters above 0x7F would be negative in a signed char and pass for
    // control characters.
    for (unsigned char c : component) {
      if (c < 0x20 || c == 0x7F) refuse(relative, "it holds a control character");
      if (c == '\\') refuse(relative, "it holds a backslash, which the installer takes as a separator");
    }
    if (component.find(':') != std::string::npos) refuse(relative, "it holds a ':', which names a drive");
    refuse_unless_windows_holds(relative, component);
    if (!name.empty()) name += '\\';
    name += component;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Counted in CP437 bytes with the separators, not in the UTF-8 bytes of relative: an "é" is two
  // bytes there and one here.
  if (name.size() > kMaxNameLength)
    refuse(relative, "it is " + std::to_string(name.size()) + " bytes long, more than the installer's 127");
  return name;
}

std::string temporary_name(const std::function<bool(const std::string&)>& taken) {
  // No upper bound: the loop ends only when taken returns false for some number.
  for (size_t n = 0;; ++n) {
    std::string name = std::to_string(n) + ".$$$";
    if (!taken(name)) return name;
  }
}

std::vector<std::string> long_name_warnings(const std::vector<LongName>& names, bool verbose) {
  const std::string why = "behind the longest destination (46 characters) ";
  std::vector<std::string> lines;
  // An empty list returns here with no lines. Past this branch there are at least four names, so
  // front() and the first three can be read unchecked.
  if (verbose || names.size() <= kListedLongNames) {
    for (const LongName& n : names)
      lines.push_back("the name '" + n.relative + "' has " + std::to_string(n.length) + " bytes; " + why +
                      "its full path passes the 79 bytes of a DOS path");
    return lines;
  }
  const LongName* longest = &names.front();
  // Strictly greater, so the first of several equally long names is the one shown.
  for (const LongName& n : names)
    if (n.length > longest->length) longest = &n;
  std::string first;
  for (size_t i = 0; i < kListedLongNames; ++i) first += (i ? ", '" : "'") + names[i].relative + "'";
  lines.push_back(std::to_string(names.size()) + " names have more than " + std::to_string(kPortableNameLength) +
                  " bytes; " + why + "their full paths pass the 79 bytes of a DOS path; the longest is '" +
                  longest->relative + "' (" + std::to_string(longest->length) + " bytes); the first are " + first +
                  " (--verbose lists them all)");
  return lines;
}

}  // namespace haldrun::pack

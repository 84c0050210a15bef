#include "pack/output_file.h"

#include "host/disk.h"
#include "pack/interrupts.h"
#include "pack/pack_error.h"

namespace haldrun::pack {

namespace {

// A device or a pipe at out (/dev/null, /dev/stdout, a fifo): a file
// renamed over it would take the device's place in its directory.
bool is_stream(const std::string& out) {
  auto entry = host::look_through(out);
  return entry && entry->kind != host::Entry::Kind::File && entry->kind != host::Entry::Kind::Directory;
}

// Such an output takes the bytes as they come; it has no old contents to
// keep, and its mode is not ours to change.
void write_to_stream(const std::string& out, const std::vector<uint8_t>& bytes) {
  host::File stream = host::open_for_writing(out);
  if (!stream) fail("cannot open", out);
  bool ok = stream.write_all(bytes.data(), bytes.size());
  ok = stream.close() && ok;
  if (!ok) fail("cannot write", out);
}

// The file that out leads to: through a symbolic link (one of the user's,
// /dev/stdout onto a file) the file it points at is replaced and the link
// kept. A link that leads nowhere is refused rather than replaced.
std::string file_behind(const std::string& out) {
  auto entry = host::look_at(out);
  if (!entry || entry->kind != host::Entry::Kind::Symlink) return out;
  auto real = host::real_path(out);
  if (!real) fail("cannot follow the link", out);
  return *real;
}

// Writes the bytes beside path and renames them over it; errors name out.
void replace_whole(const std::string& path, const std::string& out, const std::vector<uint8_t>& bytes, unsigned mode) {
  std::string dir = host::parent_of(path);
  std::string name = path.substr(path.find_last_of('/') + 1);
  host::File file;
  UndoOnInterrupt undo("'" + out + "' is left as it was", [&] {
    std::string temporary = dir + "/." + name + ".XXXXXX";
    file = host::create_temporary(temporary);
    if (!file) fail("cannot make a temporary file beside", out);
    return temporary;
  });
  const std::string& temporary = undo.path();
  bool ok = file.write_all(bytes.data(), bytes.size()) && file.set_mode(mode);
  ok = file.sync_and_close() && ok;
  if (!ok) {
    host::remove_file(temporary);
    fail("cannot write", out);
  }
  undo.commit([&] {
    if (host::rename_file(temporary, path)) return;
    host::remove_file(temporary);
    fail("cannot put in place", out);
  });
  // The output is whole under its name either way; a directory that will
  // not sync leaves only the rename open to a power cut, nothing to report.
  host::sync_directory(dir);
}

}  // namespace

void refuse_directory_output(const std::string& out) {
  auto entry = host::look_through(out);
  if (entry && entry->kind == host::Entry::Kind::Directory)
    throw PackError("'" + out + "' is a directory; name the payload file");
}

void write_output(const std::string& out, const std::vector<uint8_t>& bytes, unsigned mode) {
  refuse_directory_output(out);
  if (is_stream(out)) return write_to_stream(out, bytes);
  replace_whole(file_behind(out), out, bytes, mode);
}

}  // namespace haldrun::pack

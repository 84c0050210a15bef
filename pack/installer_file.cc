#include "pack/installer_file.h"

#include <algorithm>
#include <optional>

#include "engine/format/envelope.h"
#include "engine/format/format.h"
#include "engine/format/payload_stamp.h"
#include "engine/format/signed_program.h"
#include "host/disk.h"
#include "pack/output_file.h"
#include "pack/pack_error.h"
#include "pack/whole_file.h"

namespace haldrun::pack {

namespace {

bool ends_with_marker(const std::vector<uint8_t>& bytes, size_t size) {
  // Only the first size bytes count, so shorter prefixes can be tried without cutting the vector.
  // The size test comes first to keep the subtraction from wrapping.
  return size >= kTrailerSize && std::equal(bytes.begin() + long(size - kTrailerSize), bytes.begin() + long(size),
                                            std::begin(kBareInstallerEnd));
}

bool is_windows_program(const std::vector<uint8_t>& image) {
  return image.size() >= 2 && image[0] == 'M' && image[1] == 'Z';
}

// The zeros that end a Windows installer's payload on kPayloadAlignment.
size_t alignment_pad(const std::vector<uint8_t>& image, size_t payload_size) {
  if (!is_windows_program(image)) return 0;
  return (kPayloadAlignment - (image.size() + payload_size) % kPayloadAlignment) % kPayloadAlignment;
}

ReadAt read_at_of(const std::vector<uint8_t>& bytes) {
  return [&bytes](uint64_t offset, uint8_t* out, size_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::copy_n(bytes.begin() + long(offset), size, out);
    return true;
  };
}

// The payload, plain or compressed, that ends the first size bytes.
PayloadExtent payload_at_end(const std::vector<uint8_t>& bytes, size_t size) {
  size_t tail = std::min<size_t>(size, kEnvelopeSize);
  return find_payload(bytes.data() + size - tail, tail, size);
}

// The length of what stands before that payload, when its trailer or
// envelope fits.
std::optional<size_t> before_payload(const std::vector<uint8_t>& bytes, size_t size) {
  PayloadExtent found = payload_at_end(bytes, size);
  if (found.kind == PayloadKind::None) return std::nullopt;
  return size - size_t(found.length);
}

// The stamp record that attach puts between the image and a plain payload
// comes off with the payload.
size_t without_record(const std::vector<uint8_t>& bytes, size_t size) {
  if (size < kStampRecordSize + kTrailerSize) return size;
  size_t record = size - kStampRecordSize;
  bool stamped = decode_stamp_record(bytes.data() + record) && ends_with_marker(bytes, record);
  return stamped ? record : size;
}

// What stands before a payload that starts at size once what attach puts
// in front of it (the stamp record, the alignment pad) is taken off; size
// itself when neither is there.
size_t without_record_and_pad(const std::vector<uint8_t>& bytes, size_t size) {
  for (size_t pad = 0; pad < kPayloadAlignment && pad <= size; ++pad) {
    if (pad > 0 && bytes[size - pad] != 0) break;
    size_t before = size - pad;
    size_t image = without_record(bytes, before);
    if (image != before || ends_with_marker(bytes, before)) return image;
  }
  return size;
}

constexpr char kInstallerName[] = "haldrun-install";

bool is_regular_file(const std::string& path) {
  auto entry = host::look_through(path);
  return entry && entry->kind == host::Entry::Kind::File;
}

}  // namespace

std::string default_installer() {
  auto self = host::own_executable_path();
  if (!self) throw PackError("no INSTALLER named, and haldrun-pack cannot tell where it runs from");
  std::string dir = host::parent_of(*self);
  std::string installed = dir + "/" + HALDRUN_INSTALLER_FROM_BIN + "/" + kInstallerName;
  for (const std::string& path : {installed, dir + "/" + kInstallerName})
    if (is_regular_file(path)) return path;
  throw PackError("no INSTALLER named, and none is installed at '" + installed + "'; name one");
}

// An empty optional does not equal 0, so a file without a payload is not taken for a bare one.
bool is_bare_payload(const std::vector<uint8_t>& bytes) { return before_payload(bytes, bytes.size()) == 0u; }

bool is_compressed_payload(const std::vector<uint8_t>& bytes) {
  return payload_at_end(bytes, bytes.size()).kind == PayloadKind::Packed;
}

std::vector<uint8_t> installer_image(const std::string& installer, bool replace) {
  std::vector<uint8_t> bytes = read_whole_file(installer);
  // A signature covers the bytes before it, so one made before the payload
  // was attached could not vouch for it, and the payload would stand
  // behind the certificate table, where no installer looks.
  if (certificate_table(read_at_of(bytes), bytes.size()))
    throw PackError("'" + installer + "' is signed already: sign after attaching");
  size_t size = bytes.size();
  auto not_ours = [&] {
    return PackError("'" + installer + "' is not haldrun-install: it does not end as the installer does");
  };
  // Payloads attached by hand may stand one behind the other.
  while (!ends_with_marker(bytes, size)) {
    std::optional<size_t> image = before_payload(bytes, size);
    if (image) image = without_record_and_pad(bytes, *image);
    if (image == 0u && size == bytes.size()) throw PackError("'" + installer + "' is a bare payload, not an installer");
    if (!image || *image == 0) throw not_ours();
    if (!replace && !ends_with_marker(bytes, *image)) throw not_ours();
    if (!replace)
      throw PackError("the installer '" + installer +
                      "' already carries a payload; attach --replace takes it off first");
    size = *image;
  }
  bytes.resize(size);
  return bytes;
}

void write_installer(std::vector<uint8_t> image, const std::vector<uint8_t>& payload, const std::string& out) {
  if (!is_compressed_payload(payload)) {
    uint8_t record[kStampRecordSize];
    encode_stamp_record(record, {payload.size(), crc_extend(0, payload.data(), payload.size())});
    image.insert(image.end(), std::begin(record), std::end(record));
  }
  image.insert(image.end(), alignment_pad(image, payload.size()), 0);
  image.insert(image.end(), payload.begin(), payload.end());
  write_output(out, image, 0755);
}

}  // namespace haldrun::pack

// An installer with its payload attached: the installer's program image,
// which ends with its end marker, then a plain payload's stamp record
// (engine/format/payload_stamp.h) and the payload with its trailer (on
// Windows behind the zeros that end it on an 8-byte boundary, so that a
// signature's table follows it straight). Signing comes last: a signed
// installer takes no payload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace haldrun::pack {

// Whether bytes are a bare payload: its trailer's lengths (or a compressed
// payload's envelope) fill it exactly.
bool is_bare_payload(const std::vector<uint8_t>& bytes);
// Whether bytes end with a compressed payload.
bool is_compressed_payload(const std::vector<uint8_t>& bytes);

// The program image of the installer file: the whole of a bare installer;
// of one that carries a payload, what is left once the payload (and its
// stamp record) is taken off,
// when replace allows it. Throws PackError for anything else: a bare
// payload, another program, a payload already attached without replace,
// a signed installer.
std::vector<uint8_t> installer_image(const std::string& installer, bool replace);

// The bare Linux installer for attach when none is named: the one installed
// with haldrun-pack (HALDRUN_INSTALLER_FROM_BIN, set by the build, leads
// from haldrun-pack's own directory to it), else the one built beside it
// in a build tree.
// Throws PackError when there is neither.
std::string default_installer();

// Writes image + payload to out, mode 0755, whole or not at all; a plain
// payload with its stamp record in front of it.
void write_installer(std::vector<uint8_t> image, const std::vector<uint8_t>& payload, const std::string& out);

}  // namespace haldrun::pack

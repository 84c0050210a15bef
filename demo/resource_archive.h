// The game's resource archives: a header, a directory table of named
// entries (offset, size, checksum), then the entries, each aligned to 16
// bytes. Adding an entry in the middle moves every later offset, so an
// updated archive differs in scattered directory fields as well as in data.
#pragma once

#include <string>
#include <vector>

#include "demo/bytes.h"

namespace avelin {

struct Resource {
  std::string name;  // at most 12 bytes, e.g. "DRAGON.SPR"
  Bytes bytes;
};

struct DirectoryEntry {
  std::string name;
  uint32_t offset;
  uint32_t size;
  uint32_t checksum;
};

constexpr size_t kArchiveHeaderSize = 16;
constexpr size_t kDirectoryEntrySize = 24;

Bytes pack_archive(const std::vector<Resource>& entries);

// Where the data of entry `index` begins, given the sizes of the entries.
size_t archive_offset(const std::vector<size_t>& sizes, size_t index);

// The directory of an archive, or an empty list when it is not one.
std::vector<DirectoryEntry> read_directory(const Bytes& archive);

// The 32-bit additive checksum the game keeps per entry.
uint32_t entry_checksum(const Bytes& bytes);

}  // namespace avelin

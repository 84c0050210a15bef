// One value for a failed call of host/: which operation, the system's error
// number and the path it was on. A call that fails says so by its result
// (false, an empty File or optional) and leaves this value behind.
#pragma once

#include <string>

namespace haldrun::host {

enum class Operation {
  Open,
  Create,
  Read,
  Write,
  Sync,
  Close,
  SetMode,
  Map,
  LookAt,
  ReadLink,
  ListDirectory,
  FreeSpace,
  BlockSize,
  MakeDirectory,
  Rename,
  Remove,
  SyncDirectory,
  RealPath,
  OwnPath,
};

struct Error {
  Operation operation = Operation::Open;
  // An errno value; another system's implementation maps its codes to these.
  int code = 0;
  std::string path;  // empty for a call on an open file
  // The system's text for code ("No space left on device").
  std::string reason() const;
};

// The last call of host/ on this thread that failed; a call that succeeds
// leaves it as it was.
const Error& last_error();

// Keeps errno as the last error of operation on path, and gives false, for
// the implementations' failure paths.
bool failed(Operation operation, const std::string& path = {});

}  // namespace haldrun::host

#include "engine/install.h"

#include <string>

#include "engine/destination.h"
#include "engine/files.h"
#include "engine/payload.h"
#include "engine/report.h"
#include "engine/run_state.h"
#include "engine/texts.h"
#include "host/disk.h"
#include "host/dos_path.h"

namespace haldrun {

void make_parent_dirs(RunState& run, std::string_view dos_path) {
  for (size_t i = 0; i < dos_path.size(); ++i)
    if (dos_path[i] == '\\') host::make_directory(run.paths.to_host(dos_path.substr(0, i)));
}

void install_file(RunState& run) {
  std::string& from = read_string(run);
  std::string& to = read_string(run);
  prefix_destination(run, to);
  prefix_destination(run, from);
  make_parent_dirs(run, to);
  // One rename replaces the old version: the final name never stands empty.
  // A missing from-file, or the same path twice, leaves the to-file alone.
  // Any other failure leaves the verified file under its temporary name, and
  // "completed" would then be a lie: the run stops there instead.
  auto result = host::replace_file(run.paths.to_host(from), run.paths.to_host(to));
  if (result == host::ReplaceResult::Failed) abort_patch(texts::kCouldntInstall, {to});
  print_progress(run, texts::kCompleted);
}

}  // namespace haldrun

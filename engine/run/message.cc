#include "engine/run/message.h"

#include "engine/run/payload.h"
#include "engine/common/report.h"
#include "engine/run/run_state.h"
#include "engine/common/texts.h"

namespace haldrun {

void show_message(RunState& run) {
  std::string message = read_string(run);
  // "création" is the first 8 bytes of the label; shorter messages never match.
  std::string_view label = texts::kCreationLabel;
  if (message.compare(0, 8, label.substr(0, 8)) != 0) {
    print_progress(run, texts::kPlainFormat, {message});
    return;
  }
  size_t space = message.find(' ');
  std::string_view rest = space == std::string::npos ? std::string_view() : std::string_view(message).substr(space + 1);
  print_progress(run, texts::kCreationFormat, {label, run.destination, rest});
}

}  // namespace haldrun

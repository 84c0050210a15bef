// The signals that ask a tool to stop (interrupt, termination, a closed
// terminal), taken by a thread of its own, so that what they undo runs
// outside a signal handler.
#pragma once

#include <functional>

namespace haldrun::host {

// Called before any other thread exists. From then on such a signal calls
// on_stop on that thread with the signal's name ("SIGINT"), and when it
// returns the signal ends the process as it would have. A signal the
// parent set to be ignored (a job started in the background) stays ignored.
// Where the system will not start the thread, the signals end the process
// as they would have, without on_stop.
void watch_stop_signals(std::function<void(const char* name)> on_stop);

}  // namespace haldrun::host

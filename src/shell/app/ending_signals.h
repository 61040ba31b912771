#pragma once
// A signal that ends the program (the session ending, `kill`, Ctrl+C in a terminal) leaves its
// line in the log; the process then ends the way the signal alone would have ended it.
#include <string>

namespace ql::shell {

// Once per process, before the main loop. The lines are written by a thread of its own: a
// signal handler may not write files.
void log_ending_signals();

// "ending on signal SIGTERM", and the number for a signal without a name here.
std::string ending_signal_message(int signal);

}  // namespace ql::shell

#pragma once
// A signal that ends the program (the session ending, a closed terminal, `kill`, Ctrl+C) leaves
// its line in the log and ends the program the way it ends on its own, with the decrypted copies
// of offline files removed; the process then ends the way the signal alone would have ended it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ql::shell {

// Once per process, before the main loop. The signals are read by a thread of its own: a signal
// handler may not write files or touch the loop. Until a loop is named below, a signal ends the
// process at once (after the clean-up, once one is named).
void log_ending_signals();

// While the main loop runs, an ending signal asks `quit` (called from the signal thread, with the
// signal) to end it, so the program's own ending runs; the program then ends with
// `end_as_signal`. A second signal, or a loop still running a while later, ends the process from
// the signal thread after the clean-up. `stop_quitting_loop` is called on the main thread once the
// loop is over, before what `quit` reaches goes away.
void quit_loop_on_ending_signals(std::function<void(int)> quit);
void stop_quitting_loop();

// The private runtime folder of the instance that runs (never of one that only hands its
// arguments over): its decrypted copies go at every ending the program sees, a fatal error and a
// signal included, not only when the loop returns.
void remove_copies_at_any_ending(std::filesystem::path runtime);
// Removes them now, when a folder was named (any thread; never from a signal handler).
void remove_copies_now();

// The ending signal that quit the loop, if one did.
std::optional<int> ending_signal();
// Ends the process as `signal` would have on its own (its exit status names the signal).
[[noreturn]] void end_as_signal(int signal);

// "ending on signal SIGTERM", and the number for a signal without a name here.
std::string ending_signal_message(int signal);

}  // namespace ql::shell

#pragma once
// The exit code with which the run loop ends when the program is to be started again in the
// same process (after an update): the backend releases its single-instance claim first.
namespace ql::platform {

inline constexpr int kRestartExitCode = 0x7FFFFFFF;

}  // namespace ql::platform

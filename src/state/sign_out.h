#pragma once
// Local sign-out: the computer forgets its pairing with the academy account. The stored
// secrets, the cached feed, lists, history, offline files and scheduler memory go; the
// settings and the install identifier stay, so a later pairing starts from the same
// installation. What the scheduler already did for the account is kept aside as hashes
// (kept_moments.h), so the same account signing in again is not rung again for it.
#include <string_view>

namespace ql::state {

class AppState;
class ShellServices;

// Status texts of the callers: the user signed the device out, or the server refused it.
inline constexpr std::string_view kSignOutByUser = "ok";
inline constexpr std::string_view kSignedOutByServer = "signed_out";

// Reports nothing: every file save and credential deletion is best effort, and the memory is
// cleared all the same. Starts a new account generation when it drops the device token, so
// work that began for the old account (a poll, a token rotation, a download) throws its result
// away instead of writing it back. Runs on a task thread; the ring window is closed on the
// main thread. Takes one member lock at a time.
void local_sign_out(AppState& state, ShellServices& shell, std::string_view status);

}  // namespace ql::state

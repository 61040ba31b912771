/*
 * Holds the fixed list of commands, each row joining a name, where its body runs and the arguments
 * it reads. The argument arrays come first because the rows hold only spans over them. read_args
 * follows a row's argument order, build_access_table takes its grants from the rows, and
 * find_command serves lookups by name.
 */
#include "src/shell/bridge/command_table.h"

#include <array>

namespace ql::shell {
namespace {

using K = ArgKind;

// The arrays have static storage, so the spans in the rows stay valid for the whole run.
constexpr std::array<ArgSpec, 0> kNone{};
constexpr std::array kSetDemo{ArgSpec{"role", K::OptText}};
// Order decides which error is reported: with both values bad, the one for "settings" comes back
// and "demo" is not looked at.
constexpr std::array kSaveSettings{ArgSpec{"settings", K::SettingsRecord}, ArgSpec{"demo", K::OptText}};
constexpr std::array kCompleteOnboarding{ArgSpec{"autostart", K::Bool}, ArgSpec{"keepInTray", K::Bool}};
constexpr std::array kPath{ArgSpec{"path", K::Text}};
constexpr std::array kJoinClass{ArgSpec{"url", K::Text}, ArgSpec{"camera", K::Bool}};
constexpr std::array kOptUrl{ArgSpec{"url", K::OptText}};
constexpr std::array kId{ArgSpec{"id", K::Text}};
constexpr std::array kOn{ArgSpec{"on", K::Bool}};
// With {"kind": "x", "delaySec": null} the delay is simply absent; with "delaySec": -5 the call
// fails.
constexpr std::array kTestRing{ArgSpec{"kind", K::Text}, ArgSpec{"delaySec", K::OptU64}};
constexpr std::array kSysCheck{ArgSpec{"hwAccel", K::OptBool}};
constexpr std::array kMessage{ArgSpec{"message", K::Text}};
constexpr std::array kRingAction{ArgSpec{"outcome", K::Text}, ArgSpec{"camera", K::OptBool}};
constexpr std::array kOfflineStore{ArgSpec{"name", K::Text}, ArgSpec{"title", K::Text},
                                   ArgSpec{"dataB64", K::Text}};
// Keys are matched exactly, including case, so renaming one here breaks callers that still send
// the old spelling.
constexpr std::array kDoubtSend{ArgSpec{"sessionKey", K::Text},   ArgSpec{"text", K::Text},
                                ArgSpec{"photoB64", K::OptText},  ArgSpec{"voiceB64", K::OptText},
                                ArgSpec{"voiceMs", K::OptU64},    ArgSpec{"idempotencyKey", K::Text}};
constexpr std::array kDoubtMessage{ArgSpec{"id", K::Text}, ArgSpec{"text", K::Text}};
constexpr std::array kNote{ArgSpec{"note", K::OptText}};

constexpr Runs A = Runs::AtOnce;
constexpr Runs T = Runs::Task;

// Keep the size equal to the number of rows: too many rows do not compile, but too few leave rows
// with empty names at the end, which the access table would also pick up.
const std::array<CommandSpec, 43> kCommands{{
    {"app_state", A, kNone},
    {"set_demo", A, kSetDemo},
    {"skip_pairing", A, kNone},
    {"begin_sign_in", A, kNone},
    {"start_as_child", A, kNone},
    {"begin_pairing", A, kNone},
    {"sign_out_device", T, kNone},
    {"save_settings", A, kSaveSettings},
    {"complete_onboarding", A, kCompleteOnboarding},
    {"open_on_web", A, kPath},
    {"join_class", A, kJoinClass},
    {"open_device_check", A, kOptUrl},
    // Reading a stored file (tens of megabytes, then decrypting it) keeps the main thread free.
    {"offline_open_external", T, kId},
    {"open_app_path", A, kPath},
    {"watch_class", A, kPath},
    {"refresh_feed", A, kNone},
    {"set_autostart", A, kOn},
    {"test_ring", T, kTestRing},
    {"net_check", T, kNone},
    {"sys_check", A, kSysCheck},
    {"report_error", A, kMessage},
    {"ring_payload", A, kNone},
    {"ring_action", A, kRingAction},
    {"export_calendar", A, kNone},
    {"offline_list", A, kNone},
    {"offline_read", T, kId},
    {"offline_delete", A, kId},
    {"offline_store", A, kOfflineStore},
    {"devices_list", T, kNone},
    {"devices_revoke", T, kId},
    {"doubt_send", T, kDoubtSend},
    {"doubts_list", T, kNone},
    {"doubt_media", T, kPath},
    {"doubt_message", T, kDoubtMessage},
    {"doubt_seen", A, kId},
    {"diagnostics", A, kNone},
    {"report_preview", A, kNote},
    {"report_send", T, kNote},
    {"report_dismiss", A, kNone},
    {"log_open_folder", A, kNone},
    {"update_state", A, kNone},
    {"update_check", T, kNone},
    {"update_install", A, kNone},
}};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

// A linear scan that returns the first match, so a duplicated name would hide the later row. The
// pointer refers into the static table and never expires.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace ql::shell

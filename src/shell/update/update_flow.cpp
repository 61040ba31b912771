/*
 * Carries an update from check to restart, with one shared UpdateStatus as the meeting point of
 * the background loop, the page commands and the tray. run_update claims the status, asks an
 * updater for a newer version, downloads it and leaves handle and bytes in memory under "ready".
 * install_update takes them out again, installs them and asks for the restart. The status itself
 * keeps runs apart, so a path that sets "checking" must end in another status or later runs are
 * refused.
 */
#include "src/shell/update/update_flow.h"

#include <mutex>
#include <optional>
#include <utility>

#include "core/sync/wake_poller.h"
#include "core/text/utf8.h"
#include "core/update/schedule.h"
#include "src/shell/tray/tray_refresh.h"
#include "src/shell/update/update_status.h"
#include "src/state/feed_cache_file.h"
#include "src/state/history_files.h"
#include "src/state/ui_texts.h"

namespace ql::shell {

namespace {

// A run that meets one of these leaves the record alone.
bool is_settled_status(const std::string& s) {
  // "checking" and "downloading" belong to a run under way, "ready" to a package that waits.
  // "idle", "none" and "error" are not listed, so the next run starts afresh from them.
  return s == "ready" || s == "downloading" || s == "checking" || s == kUpdatesOff;
}

// True only when the whole time has passed. The poller is local, so no other code can wake it
// early, and the second test tells a stop from a wait that ran out.
bool default_sleep(std::stop_token stop, std::chrono::seconds how_long) {
  WakePoller nobody_signals;
  return !nobody_signals.wait_for(how_long, stop) && !stop.stop_requested();
}

bool sleep_for(const UpdateFlow& flow, std::stop_token stop, std::chrono::seconds s) {
  return flow.sleep ? flow.sleep(std::move(stop), s) : default_sleep(std::move(stop), s);
}

void log(const UpdateFlow& flow, std::string_view level, const std::string& message) {
  if (flow.log) flow.log->log_line(level, "update", message);
}

}  // namespace

nlohmann::json update_status_json(const UpdateFlow& flow) {
  return update_status_json(*flow.app, *flow.state, *flow.updates, *flow.clock);
}

// The store comes before the event because the event's body is read back from the shared state.
void emit_update_state(const UpdateFlow& flow, std::string status) {
  flow.updates->state.with([&](UpdateStatus& u) { u.status = std::move(status); });
  flow.app->emit(kUpdateEvent, update_status_json(flow));
}

void turn_updates_off(const UpdateFlow& flow) {
  flow.updates->state.with([](UpdateStatus& u) { u.status = std::string(kUpdatesOff); });
  log(flow, "info", "updates are off: this build has no update key");
}

std::string run_update(const UpdateFlow& flow) {
  const auto now_mono = flow.clock->monotonic();
  const auto now_utc = flow.clock->utc_now();
  // Claimed in the same step as the test, so two runs started together cannot both go on.
  const std::optional<std::string> busy = flow.updates->state.with([&](UpdateStatus& u) -> std::optional<std::string> {
    // A refused run leaves last_check untouched, so it does not prolong the guard in update_check.
    if (is_settled_status(u.status)) return u.status;
    u.last_check = now_mono;
    u.checked_at = now_utc;
    u.status = "checking";
    return std::nullopt;
  });
  if (busy) return *busy;

  if (!flow.state->net.with([](const state::NetStatus& n) { return n.online; })) {
    emit_update_state(flow, "idle");
    return "idle";
  }
  emit_update_state(flow, "checking");

  auto updater = flow.make_updater ? flow.make_updater() : Result<std::shared_ptr<Updater>>(err("no updater"));
  Result<std::optional<UpdateHandle>> found = updater ? (*updater)->check() : std::move(updater).take_error();
  if (!found) {
    log(flow, "warn", "check failed: " + found.error());
    emit_update_state(flow, "error");
    return "error";
  }
  if (!*found) {
    emit_update_state(flow, "none");
    return "none";
  }
  UpdateHandle update = std::move(**found);
  log(flow, "info", "found " + update.version);
  if (update.notes) update.notes = std::string(text::take_chars(*update.notes, kUpdateNotesChars));
  flow.updates->state.with([&](UpdateStatus& u) {
    u.version = update.version;
    u.notes = update.notes;
  });
  emit_update_state(flow, "downloading");

  auto bytes = (*updater)->download(update);
  if (!bytes) {
    log(flow, "warn", "download failed: " + bytes.error());
    emit_update_state(flow, "error");
    return "error";
  }
  // Both go in together and before "ready" is set, so "ready" is not announced until the package
  // is there.
  flow.updates->state.with([&](UpdateStatus& u) {
    u.bytes = std::move(*bytes);
    u.pending = std::move(update);
  });
  log(flow, "info", "downloaded and verified");
  emit_update_state(flow, "ready");
  if (flow.refresh_tray) {
    flow.refresh_tray();
  } else {
    refresh_tray_update(flow);
  }
  return "ready";
}

nlohmann::json update_check(const UpdateFlow& flow) {
  const auto now = flow.clock->monotonic();
  const bool recent = flow.updates->state.with([&](const UpdateStatus& u) {
    // With a guard of 300 s and a run begun at 1000 s, a call at 1299 s only reports the status
    // and one at 1300 s runs again. An empty last_check, before the first run, counts as not
    // recent.
    return u.last_check && now - *u.last_check < kManualCheckGuard;
  });
  if (!recent) (void)run_update(flow);
  return update_status_json(flow);
}

void run_update_loop(const UpdateFlow& flow, std::stop_token stop) {
  const std::string install_id = flow.state->install.with([](const state::Install& i) { return i.install_id; });
  // The same install id gives the same hash, so one installation keeps its own place in the spread
  // for the first and for later checks.
  const std::uint64_t h = update::install_spread_hash(install_id);
  if (!sleep_for(flow, stop, std::chrono::seconds(update::first_check_delay_seconds(h)))) return;
  // Runs while a package is ready return at once; the loop goes on so that after a failed
  // install (status "error") the next check comes by itself.
  while (!stop.stop_requested()) {
    (void)run_update(flow);
    // The clock is read after the run, so the time a download took is already in it.
    const auto delay = update::next_check_delay_seconds(h, flow.clock->utc_now().seconds);
    if (!sleep_for(flow, stop, std::chrono::seconds(delay))) return;
  }
}

Result<nlohmann::json> install_update(const UpdateFlow& flow) {
  // Tested before the package is taken out, so a deferred install leaves it in place for the next
  // attempt.
  if (auto busy = update_busy_reason(*flow.app, *flow.state, *flow.clock)) {
    nlohmann::json deferred = nlohmann::json::object();
    deferred["busy"] = *busy;
    deferred["deferred"] = true;
    return deferred;
  }
  std::optional<UpdateHandle> pending;
  std::optional<std::vector<std::uint8_t>> bytes;
  // Taking both out in one step lets only one of two calls go on; the other gets "no_update". The
  // status stays "ready" meanwhile, which keeps background runs out during the install.
  flow.updates->state.with([&](UpdateStatus& u) {
    pending = std::exchange(u.pending, std::nullopt);
    bytes = std::exchange(u.bytes, std::nullopt);
  });
  if (!pending || !bytes) return err("no_update");

  log(flow, "info", "installing " + pending->version);
  state::save_feed_cache(*flow.state);
  state::save_history(*flow.state);
  // Unpacking takes a moment; say what is happening.
  (void)flow.app->notifier().show("Quillora", state::ui_text(*flow.state, "n_installing", {{"v", pending->version}}));

  auto updater = flow.make_updater ? flow.make_updater() : Result<std::shared_ptr<Updater>>(err("no updater"));
  Result<std::filesystem::path> program =
      updater ? (*updater)->install(*pending, *bytes) : std::move(updater).take_error();
  if (!program) {
    log(flow, "warn", "install failed: " + program.error());
    // The package is gone from memory: "error" lets the next run download it again.
    emit_update_state(flow, "error");
    return err(program.error());
  }
  log(flow, "info", "restarting into " + pending->version);
  if (flow.restart) flow.restart(*program);
  // Null is the mark of success that update_install turns into NoAnswer.
  return nlohmann::json(nullptr);
}

void refresh_tray_update(const UpdateFlow& flow) {
  if (flow.tray && flow.updates && flow.state) refresh_tray_items(*flow.app, *flow.state, *flow.tray, *flow.updates);
}

void install_update_commands(Dispatcher& dispatcher, const UpdateFlow& flow) {
  // The handlers may run long after the caller's flow is gone, so each holds a copy; the objects
  // its pointers name are still shared.
  const UpdateFlow f = flow;
  dispatcher.register_command("update_state", guarded([f](CommandCall&) -> Result<Answer> {
                                return Answer{update_status_json(f)};
                              }));
  dispatcher.register_command("update_check", guarded([f](CommandCall&) -> Result<Answer> {
                                return Answer{update_check(f)};
                              }));
  dispatcher.register_command("update_install", guarded([f](CommandCall&) -> Result<Answer> {
                                auto r = install_update(f);
                                if (!r) return std::move(r).take_error();
                                // Installed: the program restarts and the page is never answered.
                                if (r->is_null()) return Answer{NoAnswer{}};
                                return Answer{std::move(*r)};
                              }));
}

}  // namespace ql::shell

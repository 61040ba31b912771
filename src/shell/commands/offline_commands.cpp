/*
 * Connects the page's offline, calendar and system-check commands, and the platform's downloads,
 * to the code that does the work. One OfflineStore is created here and shared by the offline
 * bodies and the download callback, so files saved either way meet in the same store. The bodies
 * run behind the origin guard and turn results into JSON, raw bytes or an error text.
 */
#include "src/shell/commands/offline_commands.h"

#include <memory>
#include <utility>

#include "core/crypto/base64.h"
#include "src/shell/offline/calendar_export.h"
#include "src/shell/bridge/dispatcher.h"
#include "src/shell/offline/offline_store.h"

#include "src/shell/navigation/navigation_decision.h"
#include "src/shell/reports/sys_check.h"

namespace ql::shell {

namespace {

Result<Answer> json_answer(Result<nlohmann::json> r) {
  if (!r) return std::move(r).take_error();
  return Answer{std::move(r).value()};
}

}  // namespace

void install_offline_commands(Dispatcher& dispatcher, platform::App& app, state::AppState& state,
                              state::ShellServices& shell, server::Executor& workers,
                              const NavigationEnv& navigation) {
  // Each lambda below that captures this pointer holds a share, so the store lives on after this
  // function returns, until the last of them is gone.
  auto store = std::make_shared<OfflineStore>(state, shell, app.folders(), workers);
  state::AppState* st = &state;
  state::ShellServices* sh = &shell;

  dispatcher.register_command("offline_list", guarded([store](CommandCall&) -> Result<Answer> {
                                return Answer{store->offline_list_json()};
                              }));
  dispatcher.register_command("offline_store", guarded([store, st](CommandCall& call) -> Result<Answer> {
                                // The example is shown, never kept: no file, no key in the keyring.
                                if (st->demo_role.copy()) return err(std::string(kExampleRefused));
                                // Taken before the decoding and the write, so the store is given
                                // the account that was current when the work began, not one that
                                // signed in meanwhile.
                                const auto generation = st->account_generation();
                                auto bytes = crypto::base64_decode(call.args.text("dataB64"));
                                // Text that is not valid base64 ends the call here, before the
                                // store is touched.
                                if (!bytes) return err(std::string(kBadData));
                                auto stored = store->store_offline_bytes(*bytes, "", call.args.text("title"),
                                                                         call.args.text("name"), generation);
                                if (!stored) return err(stored.error());
                                // The list as the page sees it: through the guard once more.
                                if (auto allowed = require_app_origin(call.app, call.window_label); !allowed) {
                                  // The file has already been stored by now and is not removed: a
                                  // page that has moved away is only refused the list.
                                  return err(allowed.error());
                                }
                                return Answer{store->offline_list_json()};
                              }));
  dispatcher.register_command("offline_read", guarded([store](CommandCall& call) -> Result<Answer> {
                                auto read = store->read_offline_file(call.args.text("id"));
                                if (!read) return err(read.error());
                                // The bytes are moved into the answer, and respond_invoke sends
                                // them raw, without passing them through JSON.
                                return Answer{std::move(read->second)};
                              }));
  dispatcher.register_command("offline_delete", guarded([store](CommandCall& call) -> Result<Answer> {
                                return json_answer(store->offline_delete(call.args.text("id")));
                              }));
  dispatcher.register_command("offline_open_external", guarded([store](CommandCall& call) -> Result<Answer> {
                                auto opened = store->offline_open_external(call.args.text("id"), call.app.opener());
                                if (!opened) return err(opened.error());
                                return Answer{nlohmann::json(nullptr)};
                              }));
  dispatcher.register_command("export_calendar", guarded([st, sh](CommandCall& call) -> Result<Answer> {
                                return json_answer(export_calendar(*st, *sh, call.app.folders(), call.app.opener()));
                              }));
  dispatcher.register_command("sys_check", guarded([st](CommandCall& call) -> Result<Answer> {
                                // A missing hwAccel is handed on as missing, which sys_check can
                                // tell from false.
                                return Answer{sys_check(st->data_dir(), call.args.opt_flag("hwAccel"))};
                              }));

  // The callback shares ownership of the store but holds only a plain pointer to the navigation
  // environment, which must therefore outlive every download the application can still report.
  app.on_download([store, nav = &navigation](const std::string& label, const platform::DownloadRequest& request) {
    return decide_download(*nav, *store, label, request);
  });
}

}  // namespace ql::shell

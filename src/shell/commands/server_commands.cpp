/*
 * Puts the academy commands and the pairing command into the dispatcher as short lambdas wrapped
 * in guarded, so a refused origin never reaches a body. A body reads its arguments from the call,
 * hands them with the shared state to a function of the server namespace, and turns the outcome
 * into an Answer. Where that function can fail, its error goes back to the caller unchanged.
 */
#include "src/shell/commands/server_commands.h"

#include <functional>
#include <utility>

#include "src/server/acks.h"
#include "src/server/devices.h"
#include "src/server/doubts.h"
#include "src/server/net_check.h"
#include "src/server/pairing.h"

namespace ql::shell {

namespace {

// Moves the JSON or the error out of the result, so neither is copied on its way to the
// dispatcher.
Result<Answer> to_answer(Result<nlohmann::json> r) {
  if (!r) return std::move(r).take_error();
  return Answer{std::move(r).value()};
}

}  // namespace

void register_server_commands(Dispatcher& dispatcher, state::AppState& state, state::ShellServices& shell,
                              server::Executor& executor) {
  // The lambdas capture these pointers by value; capturing the reference parameters by value would
  // copy the objects themselves.
  state::AppState* st = &state;
  state::ShellServices* sh = &shell;
  server::Executor* ex = &executor;

  dispatcher.register_command("doubts_list", guarded([st, sh](CommandCall&) {
                                return to_answer(server::doubts_list(*st, sh->clock().utc_now()));
                              }));
  dispatcher.register_command("doubt_send", guarded([st, sh](CommandCall& call) {
                                server::DoubtSendArgs a;
                                a.session_key = call.args.text("sessionKey");
                                a.text = call.args.text("text");
                                a.photo_b64 = call.args.opt_text("photoB64");
                                a.voice_b64 = call.args.opt_text("voiceB64");
                                a.voice_ms = call.args.number("voiceMs");
                                a.idempotency_key = call.args.text("idempotencyKey");
                                // The send time is read from the program's clock, not taken from
                                // the page's arguments.
                                a.sent_at = sh->clock().utc_now();
                                return to_answer(server::doubt_send(*st, a));
                              }));
  dispatcher.register_command("doubt_media", guarded([st](CommandCall& call) {
                                return to_answer(server::doubt_media(*st, call.args.text("path")));
                              }));
  dispatcher.register_command("doubt_message", guarded([st](CommandCall& call) {
                                return to_answer(
                                    server::doubt_message(*st, call.args.text("id"), call.args.text("text")));
                              }));
  dispatcher.register_command("doubt_seen", guarded([st, ex](CommandCall& call) -> Result<Answer> {
                                // The callback holds its own copies of both pointers, so it does
                                // not depend on this body's frame. It moves the item on to
                                // queue_ack together with the executor.
                                return Answer{server::doubt_seen(*st, call.args.text("id"), [st, ex](nlohmann::json item) {
                                  server::queue_ack(*st, *ex, std::move(item));
                                })};
                              }));
  dispatcher.register_command("devices_list", guarded([st, sh](CommandCall&) {
                                return to_answer(server::devices_list(*st, sh->clock().utc_now()));
                              }));
  dispatcher.register_command("devices_revoke", guarded([st](CommandCall& call) -> Result<Answer> {
                                // The success value still has to be wrapped as JSON, so the error
                                // is forwarded by hand here instead of through to_answer.
                                auto revoked = server::devices_revoke(*st, call.args.text("id"));
                                if (!revoked) return std::move(revoked).take_error();
                                return Answer{nlohmann::json(*revoked)};
                              }));
  dispatcher.register_command("sign_out_device", guarded([st, sh](CommandCall& call) -> Result<Answer> {
                                // The label comes from the call itself, not from its arguments, so
                                // a page cannot name another window here.
                                return Answer{server::sign_out_device(*st, *sh, call.window_label)};
                              }));
  dispatcher.register_command("net_check", guarded([st, sh](CommandCall&) -> Result<Answer> {
                                // There is no error branch: whatever the check returns is the
                                // answer.
                                return Answer{server::net_check(*st->client(), sh->clock())};
                              }));
}

void register_pairing_commands(Dispatcher& dispatcher, const server::PairingApp& pairing) {
  const server::PairingApp* app = &pairing;
  dispatcher.register_command("begin_pairing", guarded([app](CommandCall&) -> Result<Answer> {
                                // The null answer says only that this call returned; it carries
                                // nothing about how the sign-in ends.
                                server::begin_pairing(*app);
                                return Answer{nlohmann::json(nullptr)};
                              }));
}

}  // namespace ql::shell

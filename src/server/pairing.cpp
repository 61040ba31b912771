#include "src/server/pairing.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/ids/device_token.h"
#include "core/pkce/pkce.h"
#include "core/policy/policy.h"
#include "core/result.h"
#include "core/text/spaces.h"
#include "core/text/utf8.h"
#include "core/url/url.h"
#include "src/server/api.h"
#include "src/server/http_client.h"
#include "src/state/app_state.h"
#include "src/state/credentials.h"
#include "src/state/feed_cache_file.h"
#include "src/state/install.h"
#include "src/state/log_writer.h"
#include "src/state/shell_services.h"
#include "src/state/sign_out.h"
#include "src/state/snapshot.h"

namespace ql::server {

namespace {

struct PairedDevice {
  std::string token;
  std::string device_id;
  std::string device_name;
  std::string academy_name;
};

std::string install_id_of(state::AppState& st) {
  return st.install.with([](const state::Install& i) { return i.install_id; });
}

// The text at /<outer>/<inner> of the body, "" when absent or not a text.
std::string nested_text(const json::Value& body, std::string_view outer, std::string_view inner) {
  const json::Value* o = body.find(outer);
  if (o == nullptr || !o->is_object()) return {};
  const json::Value* v = o->find(inner);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// The pairing answer as a device, or the error code the sign-in page shows.
Result<PairedDevice> read_pair_answer(const HttpResult& result) {
  // An answer far larger than a device and its credential is no pairing answer.
  if (result.failure == Failure::BodyTooLarge && result.head_received) return err("bad_response");
  if (!result.ok()) return err("network");
  const Response& r = result.response;
  switch (r.status) {
    case 200:
    case 201: break;
    case 403: return err("pair_refused");
    case 404: return err("not_enabled");
    case 422: return err("pair_code_invalid");
    case 426: return err("update_required");
    case 429: return err("rate_limited");
    default: return err("server_" + std::to_string(r.status));
  }
  auto parsed = parse_body(r.body);
  if (!parsed || !parsed->is_object()) return err("bad_response");
  const json::Value& body = *parsed;
  const json::Value* token = body.find("token");
  if (token == nullptr || !token->is_string()) return err("bad_response");
  if (!ids::is_device_token(token->as_string())) {
    state::log_line("warn", "app", "pairing answer refused: its credential is not one a request can carry");
    return err("bad_response");
  }
  return PairedDevice{token->as_string(), nested_text(body, "device", "id"), nested_text(body, "device", "name"),
                      nested_text(body, "academy", "name")};
}

void fail_pairing(state::AppState& st, state::ShellServices& shell, const std::string& code) {
  state::log_line("warn", "pair", "pairing failed: " + code);
  state::ShellServices* services = &shell;
  (void)shell.post_main([services, code] { state::show_pairing_error(*services, code); });
  state::emit_state(st, shell);
}

void store_pairing(state::AppState& st, state::ShellServices& shell, const std::string& install_id,
                   PairedDevice device) {
  // Another account's device session must not leak into the new one: its history, lists,
  // offline files and secrets go before the new token arrives.
  const bool was_paired = st.install.with([](const state::Install& i) { return i.paired; }) ||
                          state::current_token(st).token.has_value();
  if (was_paired) state::local_sign_out(st, shell, state::kSignOutByUser);

  // Pairing leaves demo mode; the emptied feed cache below replaces the example feed, and
  // the person's own settings replace the example's.
  (void)state::restore_settings_after_demo(st);
  st.demo_role.set(std::nullopt);
  st.demo_history_items.set(std::nullopt);
  st.demo_doubts.set({});

  {
    // Store write and new generation in one turn of the credential-write lock: a rotation of
    // the previous account waiting for it then sees the new generation and writes nothing.
    auto writes = st.lock_credential_writes();
    if (!state::store_device_token(shell.secrets(), install_id, device.token)) {
      // The device stays paired for this run, with the token in memory only.
      state::log_line("warning", "app", "credential store unavailable");
    }
    state::start_new_account(st, std::move(device.token));
  }

  const time::Instant now = shell.clock().utc_now();
  st.install.with([&](state::Install& i) {
    i.paired = true;
    i.device_name = std::move(device.device_name);
    i.device_id = std::move(device.device_id);
    i.academy_name = std::move(device.academy_name);
    i.paired_at = now;
    i.status = "ok";
    i.disabled_until.reset();
  });
  state::save_install(st);

  st.feed_cache.set(state::FeedCache{});
  state::save_feed_cache(st);

  st.wake_poller.signal();
  state::log_line("info", "pair", "paired");

  state::ShellServices* services = &shell;
  (void)shell.post_main([services] { state::go_home_welcome(*services); });
  state::emit_state(st, shell);
}

}  // namespace

void begin_pairing(const PairingApp& app) {
  state::AppState& st = *app.state;
  // However the pairing was reached, the web sign-in that may have come before is over: its flag
  // must not start a second pairing when the next academy page opens.
  st.pair_after_sign_in.set(false);
  state::log_line("info", "pair", "pairing started");
  const std::string verifier = pkce::new_verifier();
  const std::string challenge = pkce::challenge_s256(verifier);
  st.pending_sign_in.set(state::PendingSignIn{verifier, app.shell->clock().monotonic()});
  const std::string install_id = install_id_of(st);

  std::optional<url::Url> address = policy::app_url(kConnectPath);
  if (!address) return;  // the compiled-in host always makes one
  url::append_query_pair(*address, "challenge", challenge);
  url::append_query_pair(*address, "platform", state::kPlatformName);
  url::append_query_pair(*address, "install_id", install_id);
  app.shell->navigate_url(address->href());
}

std::optional<links::DeepLink> find_app_link(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (!arg.starts_with("quillora:")) continue;
    if (auto link = links::parse_deep_link(arg)) return link;
  }
  return std::nullopt;
}

void on_second_instance(const PairingApp& app, const std::vector<std::string>& args,
                        const std::filesystem::path& /*cwd*/) {
  if (auto link = find_app_link(args)) {
    handle_app_link(app, *link);
  } else {
    app.shell->focus_main_window();
  }
}

void handle_app_link(const PairingApp& app, const links::DeepLink& link) {
  state::ShellServices& shell = *app.shell;
  if (const auto* open = std::get_if<links::DeepLink::Open>(&link.value)) {
    shell.navigate_url(open->url.href());
    return;
  }
  if (std::holds_alternative<links::DeepLink::Home>(link.value)) {
    shell.navigate("/home");
    return;
  }
  const std::string code = std::get<links::DeepLink::Paired>(link.value).code;

  const std::optional<state::PendingSignIn> pending = app.state->pending_sign_in.exchange(std::nullopt);
  const bool fresh = pending && shell.clock().monotonic() - pending->created < kSignInValidity;
  if (!fresh) {
    shell.navigate("/signin?error=expired");
    return;
  }
  shell.navigate("/signin?state=connecting");
  PairingApp copy = app;
  std::string verifier = pending->verifier;
  const bool started = app.spawn && app.spawn([copy, code, verifier] { complete_pairing(copy, code, verifier); });
  // No worker to run the exchange (the program is stopping): the sign-in page must not
  // wait for an answer that never comes.
  if (!started) shell.navigate("/signin?error=network");
}

void complete_pairing(const PairingApp& app, const std::string& code, const std::string& verifier) {
  state::AppState& st = *app.state;
  state::ShellServices& shell = *app.shell;
  const std::string install_id = install_id_of(st);

  const nlohmann::json body = {
      {"app_version", std::string(app_version())},
      {"code", code},
      {"install_id", install_id},
      {"name", device_name()},
      {"platform", std::string(state::kPlatformName)},
      {"verifier", verifier},
  };
  // The body carries the pairing code and the verifier: api_request keeps them to the academy's
  // own origin.
  Request request = api_request(Method::Post, std::string(kPairPath), std::nullopt);
  request.json_body(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  request.max_body_bytes = kMaxTokenAnswerBytes;

  HttpResult result;
  if (st.client()) {
    result = st.client()->send(request);
  } else {
    result.failure = Failure::Network;
  }

  auto device = read_pair_answer(result);
  if (!device) {
    fail_pairing(st, shell, device.error());
    return;
  }
  store_pairing(st, shell, install_id, std::move(device).value());
}

std::string device_name_from(std::optional<std::string_view> computer_name, std::string_view host_name) {
  const std::string computer = computer_name ? text::decode_lossy(*computer_name) : std::string();
  const std::string host_text = text::decode_lossy(host_name);
  std::string_view host = text::trim(computer);
  if (host.empty()) host = text::trim(host_text);
  if (host.empty()) return std::string(kDeviceNameBase);
  const std::string name =
      std::string(kDeviceNameBase) + " (" + std::string(text::take_chars(host, kDeviceHostChars)) + ")";
  return std::string(text::take_chars(name, kDeviceNameChars));
}

std::string device_name() {
  const char* computer = std::getenv("COMPUTERNAME");
  std::array<char, 256> host{};
  std::string_view host_name;
  if (::gethostname(host.data(), host.size() - 1) == 0) host_name = host.data();
  return device_name_from(computer ? std::optional<std::string_view>(computer) : std::nullopt, host_name);
}

std::function<void()> begin_pairing_task(PairingApp app) {
  return [app = std::move(app)] { begin_pairing(app); };
}

std::function<void()> dispatch_link_task(PairingApp app, links::DeepLink link) {
  return [app = std::move(app), link = std::move(link)] { handle_app_link(app, link); };
}

std::function<void()> navigate_route_task(PairingApp app, std::string route) {
  return [app = std::move(app), route = std::move(route)] { app.shell->navigate(route); };
}

}  // namespace ql::server

// The simulated pages' side of the bridge (their commands, the isolated worlds' messages, the
// scripts they are given) and the ql-app scheme's answers: the seams of gtk_bridge.cpp and
// gtk_scheme.cpp.
#include "src/platform/headless/headless_app.h"

#include <utility>

#include "src/platform/bridge.h"
#include "src/platform/reply_sink.h"

namespace ql::platform::headless {

// A simulated command travels as encoded text: invoke looks up the window's address, invoke_from
// and invoke_raw_from add the key that address earns, and deliver_raw_message passes the text to
// the shared deliver_message. The reply comes back through a sink into the CallRecord the caller
// already holds, which may stay empty until the queue is pumped. Scripts going the other way are
// only stored in the window's record and logged, not executed.
std::optional<Reply> CallRecord::reply() const {
  std::lock_guard lock(mu_);
  return reply_;
}

int CallRecord::reply_count() const {
  std::lock_guard lock(mu_);
  return count_;
}

bool CallRecord::delivered_on_main() const {
  std::lock_guard lock(mu_);
  return on_main_;
}

// Counts each delivery but keeps the first reply and its thread: a second delivery makes the count
// 2 and changes nothing else.
void CallRecord::record(Reply reply, bool on_main) {
  std::lock_guard lock(mu_);
  ++count_;
  if (!reply_) {
    reply_ = std::move(reply);
    on_main_ = on_main;
  }
}

std::string HeadlessApp::sender_key(const std::string& label, const std::string& page_url) {
  // Only a top-level document of the local origin gets the bridge script, and with it the key.
  if (!bridge::is_local_origin(page_url)) return {};
  std::lock_guard lock(mu_);
  auto* w = find(label);
  return w ? w->bridge_key : std::string();
}

std::shared_ptr<CallRecord> HeadlessApp::deliver_raw_message(const std::string& label, std::string_view message) {
  auto record = std::make_shared<CallRecord>();
  // The sink may outlive the app, so it holds the queue weakly and a copy of the thread id rather
  // than this. Once the queue is gone or closed, its post function returns false.
  std::weak_ptr<MainQueue> weak = queue_;
  auto main_id = main_id_;
  auto sink = std::make_shared<PostingReplySink>(
      [record, main_id](Reply r) { record->record(std::move(r), std::this_thread::get_id() == main_id); },
      [weak](std::function<void()> job) {
        auto q = weak.lock();
        return q && q->push(std::move(job));
      },
      [main_id] { return std::this_thread::get_id() == main_id; });
  // The window's own key, read apart from the one inside the message, so a forged message still
  // meets the real value. It stays empty for an unknown label.
  std::string key;
  {
    std::lock_guard lock(mu_);
    if (auto* w = find(label)) key = w->bridge_key;
  }
  // Owns copies of the label and text, since the caller's string_view may be gone when a posted
  // job runs.
  auto deliver = [this, label, key, msg = std::string(message), sink]() mutable {
    deliver_message(label, key, msg, std::move(sink));
  };
  // On the main thread the message is handled before this returns; from another thread it waits
  // for a pump.
  if (is_main_thread()) {
    deliver();
  } else {
    (void)post(std::move(deliver));
  }
  return record;
}

std::shared_ptr<CallRecord> HeadlessApp::invoke_from(const std::string& label, const std::string& page_url,
                                                     const std::string& command, nlohmann::json args) {
  return deliver_raw_message(label, bridge::encode_call(command, args, sender_key(label, page_url)));
}

// An unknown label gives an empty address, and the call is still sent.
std::shared_ptr<CallRecord> HeadlessApp::invoke(const std::string& label, const std::string& command,
                                                nlohmann::json args) {
  std::string url;
  {
    std::lock_guard lock(mu_);
    if (auto* w = find(label)) url = w->url;
  }
  return invoke_from(label, url, command, std::move(args));
}

std::shared_ptr<CallRecord> HeadlessApp::invoke_raw_from(const std::string& label, const std::string& page_url,
                                                         const std::string& command, std::vector<std::uint8_t> body) {
  return deliver_raw_message(label, bridge::encode_raw_call(command, body, sender_key(label, page_url)));
}

nlohmann::json HeadlessApp::simulate_world_message(const std::string& label, const std::string& world,
                                                   nlohmann::json body, std::optional<std::string> page_url) {
  WorldMessage message;
  message.world = world;
  message.body = std::move(body);
  {
    std::lock_guard lock(mu_);
    auto* w = find(label);
    // Becomes JSON null; nothing is logged and the hook isn't asked.
    if (!w) return nullptr;
    message.page_url = page_url.value_or(w->url);
    // Appended directly because mu_ is held here and note would lock it again.
    log_.push_back("world-message " + label + " " + world);
  }
  return fire_world_message(label, message);
}

std::optional<AssetResponse> HeadlessApp::serve_asset(std::string_view path) {
  if (!config_.asset_server) return std::nullopt;
  try {
    return config_.asset_server(path);
  } catch (...) {
    // A throwing server looks the same to the caller as a missing one: no response.
    return std::nullopt;
  }
}

void HeadlessApp::do_eval(std::string_view label, const std::string& script) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->evals.push_back(script);
    log_.push_back("eval " + std::string(label) + " " + script);
  }
}

void HeadlessApp::do_eval_in_world(std::string_view label, const std::string& world, const std::string& script) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->world_evals.emplace_back(world, script);
    log_.push_back("eval-in-world " + std::string(label) + " " + world + " " + script);
  }
}

void HeadlessApp::do_set_init_scripts(std::string_view label, const std::vector<InitScript>& scripts) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    // Replaces the whole list; evals is untouched, as nothing is run here.
    w->desc.init_scripts = scripts;
    log_.push_back("set_init_scripts " + std::string(label));
  }
}

}  // namespace ql::platform::headless

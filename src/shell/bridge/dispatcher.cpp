#include "src/shell/bridge/dispatcher.h"

#include <exception>
#include <utility>

#include "src/shell/bridge/origin.h"

namespace ql::shell {

std::string not_available_text(std::string_view command) { return "not_available:" + std::string(command); }

Result<std::string> calling_webview_window(platform::App& app, std::string_view label) {
  if (label.empty() || !app.has_window(label)) return err(std::string(kNotWindowWebview));
  return std::string(label);
}

Result<void> require_app_origin(platform::App& app, std::string_view label) {
  // current_url asks the main thread when called from a worker, and answers nothing when the
  // window or the loop is gone: both count as a foreign page.
  auto url = app.current_url(label);
  if (!url || !is_app_page(*url)) return err(std::string(kForbidden));
  return {};
}

void respond_invoke(platform::ReplySink& reply, Result<Answer> result) {
  if (!result) {
    reply.error(result.error());
    return;
  }
  if (std::holds_alternative<NoAnswer>(*result) || std::holds_alternative<AnswerLater>(*result)) return;
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*result)) {
    reply.bytes(std::move(*bytes));
    return;
  }
  auto& value = std::get<nlohmann::json>(*result);
  try {
    // A value that cannot be written (invalid UTF-8 in a text) is answered with the writer's
    // description instead of a reply the page could not read.
    (void)value.dump();
  } catch (const std::exception& e) {
    reply.error(e.what());
    return;
  }
  reply.ok(std::move(value));
}

void Dispatcher::attach(platform::App& app) {
  std::lock_guard lock(mu_);
  app_ = &app;
}

bool Dispatcher::register_command(std::string_view name, CommandBody body) {
  if (find_command(name) == nullptr) return false;
  std::lock_guard lock(mu_);
  bodies_.insert_or_assign(std::string(name), std::move(body));
  return true;
}

CommandBody Dispatcher::body_for(std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = bodies_.find(name);
  if (it == bodies_.end()) return {};
  return it->second;
}

CommandBody guarded(std::function<Result<Answer>(CommandCall&)> body) {
  return [body = std::move(body)](CommandCall& call) -> Result<Answer> {
    if (auto allowed = require_app_origin(call.app, call.window_label); !allowed) return err(allowed.error());
    return body(call);
  };
}

bool Dispatcher::handle_invoke(platform::Invocation call) {
  const CommandSpec* desc = find_command(call.command);
  if (desc == nullptr) return false;
  if (!call.reply) return true;  // nobody to answer
  if (desc->runs == Runs::Task) {
    auto reply = call.reply;
    // The task owns its own copy of the call; the reply is guarded inside it.
    bool started = pool_.spawn([this, desc, c = std::move(call)]() mutable { run_call(*desc, c); });
    if (!started) reply->error("the program is shutting down");
    return true;
  }
  run_call(*desc, call);
  return true;
}

void Dispatcher::run_call(const CommandSpec& desc, platform::Invocation& call) {
  auto& reply = *call.reply;
  try {
    platform::App* app = nullptr;
    {
      std::lock_guard lock(mu_);
      app = app_;
    }
    if (app == nullptr) {
      reply.error(std::string(kNotWindowWebview));
      return;
    }
    auto window = calling_webview_window(*app, call.window_label);
    if (!window) {
      reply.error(window.error());
      return;
    }
    auto args = read_args(desc, call.args, call.raw_body);
    if (!args) {
      reply.error(args.error());
      return;
    }
    // After the arguments on purpose: a broken argument is reported even to a foreign page. The
    // document that sent the call must be local, and so must the page the window shows now.
    if (!is_app_page(call.sender_origin)) {
      reply.error(std::string(kForbidden));
      return;
    }
    auto origin = require_app_origin(*app, *window);
    if (!origin) {
      reply.error(origin.error());
      return;
    }
    CommandBody body = body_for(desc.name);
    if (!body) {
      reply.error(not_available_text(desc.name));
      return;
    }
    CommandCall cc{*app, managed_, std::move(*window), std::move(*args), call.reply};
    Result<Answer> result = body(cc);
    if (result && std::holds_alternative<NoAnswer>(*result)) {
      std::lock_guard lock(mu_);
      unanswered_.push_back(call.reply);
      return;
    }
    respond_invoke(reply, std::move(result));
  } catch (const std::exception& e) {
    reply.error(e.what());
  } catch (...) {
    reply.error("unexpected failure");
  }
}

}  // namespace ql::shell

#pragma once
// The native end of the page→native bridge: recognises the command names, decodes the
// arguments, checks the calling page's origin, runs the body at once or on the task pool, and
// answers exactly once.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "src/platform/app.h"
#include "src/platform/types.h"
#include "src/shell/bridge/command_args.h"
#include "src/shell/bridge/command_table.h"
#include "src/shell/bridge/managed.h"
#include "src/shell/bridge/task_pool.h"

namespace ql::shell {

inline constexpr std::string_view kForbidden = "forbidden";
inline constexpr std::string_view kNotWindowWebview = "the calling webview is not the webview of a window";

// What a body hands to its caller.
struct CommandCall {
  platform::App& app;
  Managed& managed;
  std::string window_label;
  Args args;
  // Where the answer goes; a body that answers later (AnswerLater) keeps it and answers through
  // respond_invoke itself. A sink dropped unanswered answers "no reply".
  std::shared_ptr<platform::ReplySink> reply;
};

// A body whose success ends this process (installing an update restarts the program) answers
// nothing: the page's call stays open until the page is gone, never "no reply".
struct NoAnswer {};
// The body has taken the reply and answers later, from wherever its work ends.
struct AnswerLater {};

// A command's answer: a JSON value, raw bytes (offline_read only), nothing, or later.
using Answer = std::variant<nlohmann::json, std::vector<std::uint8_t>, NoAnswer, AnswerLater>;
using CommandBody = std::function<Result<Answer>(CommandCall&)>;

// "not_available:<name>": the answer of a command whose body this build does not have.
std::string not_available_text(std::string_view command);

// The window that hosts the calling webview, by its label.
Result<std::string> calling_webview_window(platform::App& app, std::string_view label);
// The calling window's current page must be on the local origin; its only error is "forbidden".
// Off the main thread the address is fetched from the main thread.
Result<void> require_app_origin(platform::App& app, std::string_view label);
// The body with the origin guard run again in front of it: the page may have changed since the
// dispatcher looked (a task reaches its body later).
CommandBody guarded(std::function<Result<Answer>(CommandCall&)> body);
// Sends the result: an error text, a JSON value (or the writer's failure text), or bytes.
void respond_invoke(platform::ReplySink& reply, Result<Answer> result);

class Dispatcher {
 public:
  Dispatcher(TaskPool& pool, Managed& managed) : pool_(pool), managed_(managed) {}

  // The running application; calls arriving before it is set are answered with an error.
  void attach(platform::App& app);

  // Installs the body of one of the table's commands (replacing an earlier one). Returns false
  // for a name that is not in the table.
  bool register_command(std::string_view name, CommandBody body);
  bool has_body(std::string_view name) { return static_cast<bool>(body_for(name)); }

  // The command handler: false (and nothing answered) for names outside the table; otherwise
  // true, and the call is answered exactly once, from this thread or from a pool worker.
  bool handle_invoke(platform::Invocation call);

 private:
  void run_call(const CommandSpec& desc, platform::Invocation& call);
  CommandBody body_for(std::string_view name);

  TaskPool& pool_;
  Managed& managed_;
  std::mutex mu_;
  platform::App* app_ = nullptr;
  std::map<std::string, CommandBody, std::less<>> bodies_;
  // The replies of calls answered with NoAnswer: kept, so that dropping them sends nothing.
  std::vector<std::shared_ptr<platform::ReplySink>> unanswered_;
};

}  // namespace ql::shell

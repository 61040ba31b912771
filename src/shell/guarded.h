#pragma once
// The origin guard in front of a command body: a page that is not the local interface gets
// "forbidden" and the body does not run.
#include <functional>
#include <utility>

#include "src/shell/dispatcher.h"

namespace ql::shell {

inline CommandBody guarded(std::function<Result<Answer>(CommandCall&)> body) {
  return [body = std::move(body)](CommandCall& call) -> Result<Answer> {
    if (auto allowed = require_app_origin(call.app, call.window_label); !allowed) return err(allowed.error());
    return body(call);
  };
}

}  // namespace ql::shell

#pragma once
// The last successful answer of one list request (doubts, devices): its body as received and
// its entity tag. The application state keeps one optional value per list; "none" means
// nothing is cached and the next read is unconditional.
#include <optional>
#include <string>

#include "core/json/value.h"

namespace ql::server {

struct ListCache {
  json::Value body;
  std::optional<std::string> etag;
};

}  // namespace ql::server

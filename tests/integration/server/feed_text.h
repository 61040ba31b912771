#pragma once
// The smallest feed answer the poller accepts, for tests that script the academy's feed.
#include <string>

namespace ql::server::testing {

inline std::string feed_json(const std::string& role, const std::string& extra = "") {
  return R"({"v":1,"server_time":"2026-03-02T10:00:00Z","user":{"id":7,"role":")" + role + R"("})" + extra + "}";
}

}  // namespace ql::server::testing

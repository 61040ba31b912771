#include "src/platform/reply_sink.h"

#include <string>
#include <utility>

#include "src/platform/bridge.h"

namespace ql::platform {

PostingReplySink::PostingReplySink(Deliver deliver, Post post, OnMain on_main)
    : deliver_(std::move(deliver)), post_(std::move(post)), on_main_(std::move(on_main)) {}

PostingReplySink::~PostingReplySink() {
  if (!replied_.load()) send(Reply{Reply::Kind::Error, nullptr, {}, std::string(bridge::kNoReplyText)});
}

void PostingReplySink::ok(nlohmann::json value) { send(Reply{Reply::Kind::Ok, std::move(value), {}, {}}); }

void PostingReplySink::bytes(std::vector<std::uint8_t> data) {
  send(Reply{Reply::Kind::Bytes, nullptr, std::move(data), {}});
}

void PostingReplySink::error(std::string text) { send(Reply{Reply::Kind::Error, nullptr, {}, std::move(text)}); }

void PostingReplySink::send(Reply reply) {
  if (replied_.exchange(true)) return;  // only the first reply counts
  if (!deliver_) return;
  auto run = [deliver = deliver_, r = std::move(reply)]() mutable {
    try {
      deliver(std::move(r));
    } catch (...) {
      // The page side is gone or refused the answer; nothing else to tell.
    }
  };
  bool main = false;
  try {
    main = on_main_ && on_main_();
  } catch (...) {
  }
  if (main) {
    run();
  } else if (post_) {
    // A failed post means the loop is gone and the page with it.
    (void)post_(std::move(run));
  }
}

}  // namespace ql::platform

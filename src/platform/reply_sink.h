#pragma once
// The ReplySink both backends hand to the command handler: the first reply wins, it is delivered
// on the main thread, and a sink dropped unanswered answers "no reply".
#include <atomic>
#include <functional>

#include "src/platform/types.h"

namespace ql::platform {

class PostingReplySink : public ReplySink {
 public:
  using Deliver = std::function<void(Reply)>;             // runs on the main thread
  using Post = std::function<bool(std::function<void()>)>;  // the App's post
  using OnMain = std::function<bool()>;

  PostingReplySink(Deliver deliver, Post post, OnMain on_main);
  ~PostingReplySink() override;
  PostingReplySink(const PostingReplySink&) = delete;
  PostingReplySink& operator=(const PostingReplySink&) = delete;

  void ok(nlohmann::json value) override;
  void bytes(std::vector<std::uint8_t> data) override;
  void error(std::string text) override;
  bool replied() const { return replied_.load(); }

 private:
  void send(Reply reply);
  std::atomic<bool> replied_{false};
  Deliver deliver_;
  Post post_;
  OnMain on_main_;
};

}  // namespace ql::platform

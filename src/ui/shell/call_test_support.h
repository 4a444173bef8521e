#pragma once
// Calls made by tests: a responder that keeps the reply and lets the test
// wait for it, since most commands answer from a task.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ui/shell/call.h"
#include "ui/shell/router.h"

namespace tolvar::ui::testing {

class RecordingResponder final : public Responder {
 public:
  void send(Reply reply) override { promise_.set_value(std::move(reply)); }

  // The reply, or none when none came within the time.
  std::optional<Reply> wait(std::chrono::seconds limit = std::chrono::seconds(10)) {
    if (future_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future_.get();
  }

 private:
  std::promise<Reply> promise_;
  std::future<Reply> future_ = promise_.get_future();
};

struct TestCall {
  std::shared_ptr<RecordingResponder> responder = std::make_shared<RecordingResponder>();
  Call call;

  TestCall(std::string name, const nlohmann::json& args, std::shared_ptr<const ShellObjects> shell = nullptr)
      : call(std::move(name), "main", args, std::move(shell), responder) {}
  TestCall(std::string name, RawBody body, std::shared_ptr<const ShellObjects> shell = nullptr)
      : call(std::move(name), "main", std::move(body), std::move(shell), responder) {}
};

// Routes the call as the page would and answers its reply's body, led by
// "rejected " for a refusal; "unrouted" or "no reply" otherwise.
inline std::string routed_answer(const std::string& name, const nlohmann::json& args,
                                 std::shared_ptr<const ShellObjects> shell) {
  TestCall t(name, args, std::move(shell));
  if (!route_command(router_table(), std::move(t.call))) return "unrouted";
  auto reply = t.responder->wait();
  if (!reply) return "no reply";
  return (reply->form == Reply::Form::Rejection ? "rejected " : "") + reply->body;
}

}  // namespace tolvar::ui::testing

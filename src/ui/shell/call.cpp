#include "ui/shell/call.h"

#include <nlohmann/json.hpp>

namespace tolvar::ui {

Call::Call(std::string name, std::string window, const nlohmann::json& args,
           std::shared_ptr<const ShellObjects> shell, std::shared_ptr<Responder> responder)
    : name_(std::move(name)),
      window_(std::move(window)),
      args_(std::make_unique<nlohmann::json>(args)),
      shell_(std::move(shell)),
      responder_(std::move(responder)) {}

Call::Call(std::string name, std::string window, nlohmann::json&& args, std::shared_ptr<const ShellObjects> shell,
           std::shared_ptr<Responder> responder)
    : name_(std::move(name)),
      window_(std::move(window)),
      args_(std::make_unique<nlohmann::json>(std::move(args))),
      shell_(std::move(shell)),
      responder_(std::move(responder)) {}

Call::Call(std::string name, std::string window, RawBody body, std::shared_ptr<const ShellObjects> shell,
           std::shared_ptr<Responder> responder)
    : name_(std::move(name)),
      window_(std::move(window)),
      raw_(std::make_unique<RawBody>(std::move(body))),
      shell_(std::move(shell)),
      responder_(std::move(responder)) {}

Call::Call(Call&&) noexcept = default;
Call& Call::operator=(Call&&) noexcept = default;
Call::~Call() = default;

void Call::send(Reply reply) {
  if (answered_ || !responder_) return;
  answered_ = true;
  responder_->send(std::move(reply));
}

void Call::reply_json(std::string json_text) { send(Reply{Reply::Form::Json, std::move(json_text)}); }

void Call::reply_value(const nlohmann::json& value) {
  reply_json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Call::reply_value(const nlohmann::ordered_json& value) {
  reply_json(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Call::reply_null() { reply_json("null"); }

void Call::reply_bytes(std::string bytes) { send(Reply{Reply::Form::Bytes, std::move(bytes)}); }

void Call::reject(const std::string& text) {
  send(Reply{Reply::Form::Rejection,
             nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

}  // namespace tolvar::ui

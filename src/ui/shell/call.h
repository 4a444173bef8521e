#pragma once
// One front-end command call as it travels from the page through the router
// to its dispatcher and, for most commands, into a task: the name, the
// arguments, the sending window, the shell's shared objects and a one-shot
// reply.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvar::ui {

struct Areas;
struct AppState;
class AppHandle;
class CommandTasks;

struct Reply {
  enum class Form { Json, Bytes, Rejection };
  Form form = Form::Json;
  // JSON text for a value and for a rejection; the bytes themselves otherwise.
  std::string body;
};

// Where the reply goes: the shell's scheme request, or a test's recorder.
class Responder {
 public:
  virtual ~Responder() = default;
  // Called at most once per call.
  virtual void send(Reply reply) = 0;
};

// A body of raw bytes, for the commands that take a file or a picture.
struct RawBody {
  std::string bytes;
  std::vector<std::pair<std::string, std::string>> headers;
};

// What the shell registers before the window opens, reached by every command.
struct ShellObjects {
  std::shared_ptr<const AppState> app_state;
  std::shared_ptr<Areas> areas;
  std::shared_ptr<CommandTasks> tasks;
  std::shared_ptr<AppHandle> app;
};

class Call {
 public:
  // Arguments as one JSON value (an object, as a rule).
  Call(std::string name, std::string window, const nlohmann::json& args, std::shared_ptr<const ShellObjects> shell,
       std::shared_ptr<Responder> responder);
  // The same, taking the value over without a copy (the page's bodies).
  Call(std::string name, std::string window, nlohmann::json&& args, std::shared_ptr<const ShellObjects> shell,
       std::shared_ptr<Responder> responder);
  // Arguments as raw bytes.
  Call(std::string name, std::string window, RawBody body, std::shared_ptr<const ShellObjects> shell,
       std::shared_ptr<Responder> responder);
  Call(Call&&) noexcept;
  Call& operator=(Call&&) noexcept;
  ~Call();

  const std::string& name() const { return name_; }
  const std::string& window() const { return window_; }
  // Null when the call carries raw bytes.
  const nlohmann::json* args() const { return args_.get(); }
  const RawBody* raw() const { return raw_.get(); }
  const ShellObjects& shell() const { return *shell_; }

  // Each answers the call once; later answers are dropped.
  void reply_json(std::string json_text);
  void reply_value(const nlohmann::json& value);
  void reply_value(const nlohmann::ordered_json& value);
  void reply_null();
  void reply_bytes(std::string bytes);
  void reject(const std::string& text);
  bool answered() const { return answered_; }

 private:
  void send(Reply reply);

  std::string name_;
  std::string window_;
  std::unique_ptr<nlohmann::json> args_;
  std::unique_ptr<RawBody> raw_;
  std::shared_ptr<const ShellObjects> shell_;
  std::shared_ptr<Responder> responder_;
  bool answered_ = false;
};

}  // namespace tolvar::ui

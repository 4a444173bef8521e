#pragma once
// The asynchronous run time of the front-end commands: a pool of named
// threads ("ui-commands") over one Asio I/O context. Stopped once at exit,
// after the event loop: tasks not yet started are dropped, running ones are
// waited for.

#include <cstddef>
#include <functional>
#include <memory>

namespace tolvar::ui {

class CommandTasks {
 public:
  explicit CommandTasks(std::size_t threads);
  ~CommandTasks();
  CommandTasks(const CommandTasks&) = delete;
  CommandTasks& operator=(const CommandTasks&) = delete;

  // Queues the task; dropped (unrun) once the pool has stopped.
  void spawn(std::move_only_function<void()> task);

  // Idempotent; returns once every pool thread has ended.
  void stop();

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

}  // namespace tolvar::ui

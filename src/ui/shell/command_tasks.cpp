#include "ui/shell/command_tasks.h"

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "base/thread.h"

namespace tolvar::ui {

struct CommandTasks::Pool {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(io)};
  std::vector<std::jthread> threads;
  std::mutex stop_lock;
  bool stopped = false;
};

CommandTasks::CommandTasks(std::size_t threads) : pool_(std::make_unique<Pool>()) {
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) {
    pool_->threads.push_back(base::spawn_named("ui-commands", [pool = pool_.get()] { pool->io.run(); }));
  }
}

CommandTasks::~CommandTasks() { stop(); }

void CommandTasks::spawn(std::move_only_function<void()> task) {
  asio::post(pool_->io, [task = std::move(task)]() mutable { task(); });
}

void CommandTasks::stop() {
  std::lock_guard lock(pool_->stop_lock);
  if (pool_->stopped) return;
  pool_->stopped = true;
  pool_->work.reset();
  pool_->io.stop();
  for (auto& thread : pool_->threads) thread.join();
  pool_->threads.clear();
}

}  // namespace tolvar::ui

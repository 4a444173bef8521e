#pragma once
// A fixed team of short-lived worker threads for the layout's heavy stages.
//
// The threads start once when the team is made and end when it is destroyed,
// so a stage that runs many rounds (the force layout runs hundreds) pays for
// thread start-up once. Each round runs job(i) on worker i; the team waits
// for every worker before it reports, and an exception thrown by any worker
// becomes an Error instead of taking the process down.

#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace tolvar::core::layout {

class WorkerTeam {
 public:
  // Starts `count` threads named `name`. With `background` set each thread
  // first lowers its own scheduling priority to nice 10 (Linux applies it to
  // the calling thread only, and these threads end with the team). When a
  // thread cannot be started the ones already running are stopped and joined
  // before the error is returned. `failure_text` is the error text of a
  // round in which a worker threw.
  static base::Result<std::unique_ptr<WorkerTeam>> start(std::size_t count, std::string name, bool background,
                                                         std::string failure_text);
  ~WorkerTeam();
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  std::size_t size() const { return threads_.size(); }

  // Threads started by all teams of the process so far; lets tests check
  // that trivial inputs start none.
  static std::uint64_t threads_started();

  // Hands job(i) to every worker i and returns at once.
  void post(std::function<void(std::size_t)> job);
  // Waits up to `pause` for the posted round; true when every worker is done.
  bool wait_for(std::chrono::milliseconds pause);
  // Waits for the posted round to end; its error when a worker threw.
  base::Result<void> finish();
  // post + finish.
  base::Result<void> run(std::function<void(std::size_t)> job);

 private:
  WorkerTeam(std::string failure_text) : failure_text_(std::move(failure_text)) {}
  void work(std::size_t index, std::string name, bool background);
  void stop_and_join();

  std::string failure_text_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_cv_;
  std::condition_variable done_cv_;
  std::function<void(std::size_t)> job_;
  std::uint64_t round_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::exception_ptr> failures_;
};

}  // namespace tolvar::core::layout

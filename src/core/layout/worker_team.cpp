#include "core/layout/worker_team.h"

#include <sys/resource.h>

#include <fmt/format.h>

#include <atomic>
#include <system_error>

#include "base/thread.h"

namespace tolvar::core::layout {

namespace {
std::atomic<std::uint64_t> g_threads_started{0};
}  // namespace

std::uint64_t WorkerTeam::threads_started() { return g_threads_started.load(); }

base::Result<std::unique_ptr<WorkerTeam>> WorkerTeam::start(std::size_t count, std::string name, bool background,
                                                            std::string failure_text) {
  std::unique_ptr<WorkerTeam> team(new WorkerTeam(std::move(failure_text)));
  team->failures_.resize(count);
  team->threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      team->threads_.emplace_back([t = team.get(), i, name, background] { t->work(i, name, background); });
      g_threads_started.fetch_add(1);
    } catch (const std::system_error& e) {
      team->stop_and_join();
      return base::fail(fmt::format("{}: could not start a worker thread: {}", team->failure_text_, e.what()));
    }
  }
  return team;
}

WorkerTeam::~WorkerTeam() { stop_and_join(); }

void WorkerTeam::stop_and_join() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_cv_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void WorkerTeam::work(std::size_t index, std::string name, bool background) {
  base::set_current_thread_name(name);
  if (background) ::setpriority(PRIO_PROCESS, 0, 10);
  std::uint64_t seen = 0;
  for (;;) {
    std::function<void(std::size_t)>* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      start_cv_.wait(lock, [&] { return stopping_ || round_ != seen; });
      if (stopping_) return;
      seen = round_;
      job = &job_;
    }
    std::exception_ptr failure;
    try {
      (*job)(index);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      if (failure && !failures_[index]) failures_[index] = failure;
      if (--running_ == 0) done_cv_.notify_all();
    }
  }
}

void WorkerTeam::post(std::function<void(std::size_t)> job) {
  {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    running_ = threads_.size();
    ++round_;
  }
  start_cv_.notify_all();
}

bool WorkerTeam::wait_for(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return done_cv_.wait_for(lock, pause, [&] { return running_ == 0; });
}

base::Result<void> WorkerTeam::finish() {
  std::unique_lock lock(mutex_);
  done_cv_.wait(lock, [&] { return running_ == 0; });
  for (std::exception_ptr& failure : failures_) {
    if (!failure) continue;
    std::string what = "unknown failure";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    return std::unexpected(base::Error(what).context(failure_text_));
  }
  return {};
}

base::Result<void> WorkerTeam::run(std::function<void(std::size_t)> job) {
  post(std::move(job));
  return finish();
}

}  // namespace tolvar::core::layout

#pragma once
// What the engine's tests share: a clock that moves only when told to
// (safe to read from the store threads), the log read back from its file,
// the event sink, and job bodies that record and can be held.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread.h"
#include "core/folders/folder_state.h"
#include "core/testing/temp_dir.h"
#include "engine/engine.h"
#include "engine/events.h"
#include "engine/job_queue.h"
#include "engine/settings/places.h"
#include "engine/startup_services.h"
#include "engine/store_jobs.h"
#include "engine/worker_events.h"

namespace tolvar::engine::testing_support {

using namespace std::chrono_literals;

// Long enough for any machine; reaching it means the awaited thing never came.
inline constexpr auto kPatience = 30s;

// A fake clock that the store threads may read while the test moves it.
class StepClock final : public base::Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns_.load())));
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns_.load()));
  }
  void advance(std::chrono::nanoseconds d) { ns_.fetch_add(d.count()); }
  std::chrono::nanoseconds elapsed() const { return std::chrono::nanoseconds(ns_.load()); }

 private:
  std::atomic<std::int64_t> ns_{0};
};

// Waits for something another thread does; false when it never happened.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Holds a job body until the test opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The job bodies that ran, with the thread that ran them, in order.
class Ran {
 public:
  struct Entry {
    std::uint8_t kind;
    std::string thread;
  };
  void add(const Job& job) {
    std::lock_guard lock(mutex_);
    entries_.push_back({job.kind(), base::current_thread_name()});
  }
  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<std::uint8_t> kinds_on(const std::string& thread) const {
    std::vector<std::uint8_t> out;
    for (const auto& e : entries()) {
      if (e.thread == thread) out.push_back(e.kind);
    }
    return out;
  }
  std::size_t count(std::uint8_t kind) const {
    std::size_t n = 0;
    for (const auto& e : entries()) n += e.kind == kind;
    return n;
  }
  bool wait_for(std::uint8_t kind, std::size_t n = 1) const {
    return eventually([&] { return count(kind) >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// A fresh library, log file and event sink for each test, and the process-wide
// state of the engine put back afterwards.
class EngineFixture : public ::testing::Test {
 protected:
  EngineFixture() {
    base::set_log_path(dir_.path());
    sink_ = std::make_shared<EventChannel>();
    set_event_sink(sink_);
    storage_.db = dir_ / "library.db";
    storage_.models = dir_ / "models";
    storage_.data = dir_.path();
    // The scan a start asks for two seconds later would land in the middle
    // of a longer test: it waits until the process ends instead.
    settings::set_scan_delay_for_tests([](std::chrono::milliseconds) {
      static auto* const never_lock = new std::mutex;
      static auto* const never = new std::condition_variable;
      std::unique_lock lock(*never_lock);
      never->wait(lock, [] { return false; });
    });
  }
  ~EngineFixture() override {
    detail::set_job_body_hook_for_test({});
    detail::clear_event_sink_for_test();
    detail::reset_queue_state_for_test();
    detail::clear_last_save_outcome_for_test();
    set_last_run_crashed(false);
    core::folders::detail::reset_folder_state_for_tests();
    base::detail::reset_log_path_for_test();
  }

  // Every log line so far, without its time stamp.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "tolvar.log");
    for (std::string line; std::getline(in, line);) {
      // "2024-05-01 13:45:12.345 " comes first.
      lines.push_back(line.size() > 24 ? line.substr(24) : line);
    }
    return lines;
  }
  std::size_t log_count(const std::string& line) const {
    std::size_t n = 0;
    for (const auto& l : log_lines()) n += l == line;
    return n;
  }
  bool logged_starting(const std::string& prefix) const {
    for (const auto& l : log_lines()) {
      if (l.starts_with(prefix)) return true;
    }
    return false;
  }

  // The next event, waiting for it; fails the test when none comes.
  EngineEvent next_event() {
    auto e = sink_->recv_for(kPatience);
    if (!e) {
      ADD_FAILURE() << "no event came";
      return EngineEvent::Error{"(none)"};
    }
    return std::move(*e);
  }
  // The events published so far, without waiting.
  std::vector<EngineEvent> events_now() {
    std::vector<EngineEvent> out;
    while (auto e = sink_->try_recv()) out.push_back(std::move(*e));
    return out;
  }

  // Every body records itself; a scan waits at the gate when one is given.
  void record_bodies(Gate* scan_gate = nullptr, Gate* save_gate = nullptr) {
    detail::set_job_body_hook_for_test([this, scan_gate, save_gate](Job& job) {
      ran_.add(job);
      if (scan_gate && job.kind() == kind::kScan) scan_gate->wait();
      if (save_gate && job.kind() == kind::kSaveAndFile) save_gate->wait();
    });
  }

  // Starts the engine and waits until its first job ran.
  Engine start() {
    Engine engine = engine_start("9.9.9", storage_);
    EXPECT_TRUE(ran_.wait_for(kind::kBuild));
    return engine;
  }

  // Waits until thread "store" has run everything queued before this call
  // (the marker job is one the tests never send otherwise).
  void settle_store() {
    const auto before = ran_.count(kind::kPlaced);
    send_job(Job::Placed{});
    EXPECT_TRUE(ran_.wait_for(kind::kPlaced, before + 1));
  }

  // Waits until thread "store-edit" has run everything queued before this call.
  static void settle_edit() {
    auto [reply, answered] = FlushReply::make();
    send_job(Job::Flush{std::move(reply)});
    EXPECT_TRUE(answered->recv_for(kPatience).has_value());
  }

  ::tolvar::testing::TempDir dir_;
  Storage storage_;
  std::shared_ptr<EventChannel> sink_;
  Ran ran_;
};

}  // namespace tolvar::engine::testing_support

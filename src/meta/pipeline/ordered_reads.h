#pragma once
// Files read ahead on a pool of threads and handed back in list order, so
// the slow reading (decoding, tag parsing) runs on every core while the
// caller keeps every store write, report and stop check on its own thread,
// in order. The pool keeps at most a few items per thread ahead of the
// taker, so a long list costs no more memory than a short one; it stops and
// joins when this ends, dropping what was read ahead.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/parallelism.h"
#include "base/thread.h"

namespace tolvar::meta::pipeline {

// `read` must not throw and must be safe to run on several threads at once.
template <class T>
class OrderedReads {
 public:
  OrderedReads(std::size_t count, std::function<T(std::size_t)> read, std::string_view thread_name)
      : read_(std::move(read)), slots_(count) {
    const std::size_t threads = std::min<std::size_t>(count, base::available_parallelism());
    window_ = 2 * threads;
    // Fewer threads than asked for still work; none at all reads on the
    // taker's thread.
    try {
      for (std::size_t t = 0; t < threads; ++t) {
        workers_.push_back(base::spawn_named(fmt::format("{}-{}", thread_name, t + 1), [this] { work(); }));
      }
    } catch (const std::system_error&) {
    }
  }
  ~OrderedReads() {
    {
      std::lock_guard lock(lock_);
      quit_ = true;
    }
    changed_.notify_all();
    workers_.clear();
  }
  OrderedReads(const OrderedReads&) = delete;
  OrderedReads& operator=(const OrderedReads&) = delete;

  // Item `i`, once read; items are taken in order.
  T take(std::size_t i) {
    if (workers_.empty()) return read_(i);
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return slots_[i].has_value(); });
    T out = std::move(*slots_[i]);
    slots_[i].reset();
    taken_ = i + 1;
    lock.unlock();
    changed_.notify_all();
    return out;
  }

 private:
  void work() {
    while (true) {
      std::size_t i = 0;
      {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return quit_ || next_ >= slots_.size() || next_ < taken_ + window_; });
        if (quit_ || next_ >= slots_.size()) return;
        i = next_++;
      }
      T read = read_(i);
      {
        std::lock_guard lock(lock_);
        slots_[i] = std::move(read);
      }
      changed_.notify_all();
    }
  }

  std::function<T(std::size_t)> read_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::optional<T>> slots_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  std::size_t window_ = 0;
  bool quit_ = false;
  std::vector<std::jthread> workers_;
};

}  // namespace tolvar::meta::pipeline

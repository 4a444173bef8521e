#pragma once
// The way threads hand work to each other: any number of senders, values
// received in the order they were sent, and a close that lets the receiver
// drain what is left before it learns the channel has ended.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tolvar::base {

template <class T>
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues `value`; false (and the value dropped) once the channel is closed.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  // Queues `value` once fewer than `capacity` values wait, waiting for room
  // as long as it takes; false (and the value dropped) once the channel is
  // closed, also while waiting. The receiver closes the channel when it stops
  // taking values, so a sender waiting for room always ends.
  bool send_bounded(T value, std::size_t capacity) {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return closed_ || queue_.size() < capacity; });
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  // Waits for the next value; nullopt once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty() || closed_; });
    return pop_locked();
  }

  // The next value if one is waiting; never blocks.
  std::optional<T> try_recv() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  // Waits at most `timeout` for the next value; nullopt on timeout, or once the
  // channel is closed and drained.
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [this] { return !queue_.empty() || closed_; });
    return pop_locked();
  }

  // What a timed wait saw: a value, the time running out, or the channel
  // closed and drained. `recv_for` can't tell the last two apart.
  struct Received {
    std::optional<T> value;
    bool closed = false;
  };
  template <class Rep, class Period>
  Received wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [this] { return !queue_.empty() || closed_; });
    Received out{pop_locked(), false};
    out.closed = !out.value && closed_;
    return out;
  }

  // No more sends; receivers get what is queued, then nullopt.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
  }

 private:
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue_.front()));
    queue_.pop_front();
    room_.notify_all();
    return value;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<T> queue_;
  bool closed_ = false;
};

// A sending side that closes the channel when its last copy is gone, so a
// receiver learns that nobody is left to send.
template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<Channel<T>> channel) : link_(std::make_shared<Link>(std::move(channel))) {}

  bool send(T value) const { return link_->channel->send(std::move(value)); }

 private:
  struct Link {
    explicit Link(std::shared_ptr<Channel<T>> c) : channel(std::move(c)) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() { channel->close(); }
    std::shared_ptr<Channel<T>> channel;
  };
  std::shared_ptr<Link> link_;
};

}  // namespace tolvar::base

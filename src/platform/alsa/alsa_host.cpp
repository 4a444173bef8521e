#include "platform/alsa/alsa_host.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <fmt/format.h>

#include "base/log.h"
#include "base/thread.h"

namespace tolvar::platform::alsa {

namespace {

// ALSA's configuration tree is shared by every open, close and hint walk; the
// device list may be read on one thread while another opens a stream.
std::mutex& alsa_lock() {
  static auto* const lock = new std::mutex;
  return *lock;
}

void log_alsa_message(const char* file, int line, const char* function, int err, const char* format, ...) {
  (void)file;
  (void)line;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (err != 0) {
    base::log_line(fmt::format("output: alsa: {}: {} ({})", function ? function : "", text, snd_strerror(err)));
  } else {
    base::log_line(fmt::format("output: alsa: {}: {}", function ? function : "", text));
  }
}

void route_alsa_messages() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&log_alsa_message); });
}

std::string alsa_text(int rc) { return snd_strerror(rc); }

// Equaliser state decays towards zero; denormals there would cost the audio
// thread far more than the music it makes.
void flush_denormals() {
#if defined(__x86_64__) || defined(__SSE__)
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

base::Result<snd_pcm_t*> open_pcm(const std::string& id) {
  snd_pcm_t* pcm = nullptr;
  std::lock_guard lock(alsa_lock());
  const int rc = snd_pcm_open(&pcm, id.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (rc < 0) return base::fail(alsa_text(rc));
  return pcm;
}

void close_pcm(snd_pcm_t* pcm) {
  if (pcm == nullptr) return;
  std::lock_guard lock(alsa_lock());
  snd_pcm_close(pcm);
}

class AlsaSink final : public Sink {
 public:
  AlsaSink(std::string id, snd_pcm_t* pcm, ErrorCallback on_error)
      : id_(std::move(id)), pcm_(pcm), on_error_(std::move(on_error)) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~AlsaSink() override { close(); }

  base::Result<void> start() {
    if (wake_fd_ < 0) return base::fail(fmt::format("eventfd: {}", std::strerror(errno)));
    try {
      thread_ = base::spawn_named("audio-out", [this] { run(); });
    } catch (const std::exception& e) {
      return base::fail(fmt::format("start audio-out: {}", e.what()));
    }
    return {};
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      quit_ = true;
    }
    answered_.notify_all();
    wake();
    if (thread_.joinable()) thread_.join();
    close_pcm(pcm_);
    pcm_ = nullptr;
    if (wake_fd_ >= 0) ::close(wake_fd_);
    wake_fd_ = -1;
  }

  void append(std::unique_ptr<AudioSource> source) override {
    if (!source) return;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(source));
      empty_.store(false, std::memory_order_release);
    }
    wake();
  }
  void play() override { set_paused(false); }
  void pause() override { set_paused(true); }
  bool is_paused() const override { return paused_.load(std::memory_order_acquire); }
  void set_volume(float volume) override { volume_.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed); }
  float volume() const override { return volume_.load(std::memory_order_relaxed); }
  void stop() override {
    {
      std::lock_guard lock(mutex_);
      queue_.clear();
      ++stop_requests_;
      empty_.store(true, std::memory_order_release);
      position_ns_.store(0, std::memory_order_relaxed);
    }
    wake();
  }
  bool empty() const override { return empty_.load(std::memory_order_acquire); }
  std::chrono::nanoseconds position() const override {
    return std::chrono::nanoseconds(position_ns_.load(std::memory_order_relaxed));
  }
  base::Result<void> try_seek(std::chrono::nanoseconds position) override {
    std::unique_lock lock(mutex_);
    if (quit_) return base::fail("output closed");
    const std::uint64_t ticket = ++seek_requests_;
    seek_to_ = std::chrono::duration<double>(position).count();
    lock.unlock();
    wake();
    lock.lock();
    answered_.wait(lock, [&] { return seek_answered_ >= ticket || quit_; });
    if (seek_answered_ < ticket) return base::fail("output closed");
    return seek_answer_;
  }

 private:
  void set_paused(bool paused) {
    {
      std::lock_guard lock(mutex_);
      paused_.store(paused, std::memory_order_release);
    }
    wake();
  }

  void wake() {
    if (wake_fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  }

  // Waits for a request, or for the PCM when `with_pcm`, or for `timeout_ms`
  // (-1: no limit). Answers what the PCM's descriptors said.
  unsigned short wait(bool with_pcm, int timeout_ms) {
    pollfd fds[16];
    int n = 0;
    fds[n++] = pollfd{wake_fd_, POLLIN, 0};
    int pcm_count = 0;
    if (with_pcm && pcm_ != nullptr) {
      pcm_count = std::min(snd_pcm_poll_descriptors_count(pcm_), 15);
      if (pcm_count > 0) pcm_count = snd_pcm_poll_descriptors(pcm_, fds + 1, static_cast<unsigned>(pcm_count));
      if (pcm_count < 0) pcm_count = 0;
      n += pcm_count;
    }
    if (::poll(fds, static_cast<nfds_t>(n), timeout_ms) <= 0) return 0;
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto r = ::read(wake_fd_, &count, sizeof count);
    }
    unsigned short revents = 0;
    if (pcm_count > 0) snd_pcm_poll_descriptors_revents(pcm_, fds + 1, static_cast<unsigned>(pcm_count), &revents);
    return revents;
  }

  void run() {
    flush_denormals();
    try {
      loop();
    } catch (...) {
      base::log_line(fmt::format("output: {}: the audio thread failed", id_));
    }
  }

  void loop() {
    for (;;) {
      if (!take_requests()) return;
      if (lost_ || paused_now_) {
        wait(false, -1);
        continue;
      }
      if (!head_) {
        if (!next_source()) continue;
      }
      if (buf_off_ == buf_frames_ && !fill()) continue;
      write_some();
    }
  }

  // Takes the next source when the PCM can play it; else waits for the tail
  // of the last one or for a request.
  bool next_source() {
    std::unique_ptr<AudioSource> next;
    {
      std::lock_guard lock(mutex_);
      const bool same_format =
          !queue_.empty() && queue_.front()->rate() == rate_ && queue_.front()->channels() == channels_;
      if (stop_requests_ == stops_seen_ && !queue_.empty() && (same_format || !tail_pending_)) {
        next = std::move(queue_.front());
        queue_.pop_front();
      } else if (queue_.empty() && !tail_pending_) {
        empty_.store(true, std::memory_order_release);
      }
    }
    if (!next) {
      if (tail_pending_) {
        wait_tail();
      } else {
        wait(false, -1);
      }
      return false;
    }
    if (auto configured = configure(next->rate(), next->channels()); !configured) {
      base::log_line(fmt::format("output: {}: {}", id_, configured.error().text()));
      report(StreamError::Other);
      return false;
    }
    head_ = std::move(next);
    consumed_ = 0;
    publish_position();
    return true;
  }

  bool fill() {
    const std::size_t got = head_->read(std::span<float>(buf_.data(), period_frames_ * channels_));
    if (got == 0) {
      head_.reset();
      buf_off_ = buf_frames_ = 0;
      // A song's last frames may stay under the start threshold: start by hand.
      if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED && written_) snd_pcm_start(pcm_);
      tail_pending_ = written_;
      return false;
    }
    const float volume = volume_.load(std::memory_order_relaxed);
    if (volume != 1.0f) {
      for (std::size_t i = 0; i < got * channels_; ++i) buf_[i] *= volume;
    }
    consumed_ += got;
    buf_off_ = 0;
    buf_frames_ = got;
    return true;
  }

  void write_some() {
    const snd_pcm_sframes_t n =
        snd_pcm_writei(pcm_, buf_.data() + buf_off_ * channels_, static_cast<snd_pcm_uframes_t>(buf_frames_ - buf_off_));
    if (n > 0) {
      buf_off_ += static_cast<std::size_t>(n);
      written_ = true;
      publish_position();
      return;
    }
    if (n == 0 || n == -EAGAIN) {
      const unsigned short revents = wait(true, 1000);
      if ((revents & (POLLERR | POLLHUP)) != 0) check_state();
      publish_position();
      return;
    }
    handle_error(static_cast<int>(n));
  }

  void check_state() {
    switch (snd_pcm_state(pcm_)) {
      case SND_PCM_STATE_DISCONNECTED:
        lose();
        break;
      case SND_PCM_STATE_XRUN:
      case SND_PCM_STATE_SUSPENDED:
        handle_error(snd_pcm_state(pcm_) == SND_PCM_STATE_XRUN ? -EPIPE : -ESTRPIPE);
        break;
      default:
        break;
    }
  }

  void handle_error(int rc) {
    if (rc == -ENODEV || snd_pcm_state(pcm_) == SND_PCM_STATE_DISCONNECTED) {
      lose();
      return;
    }
    if ((rc == -EPIPE || rc == -ESTRPIPE) && snd_pcm_recover(pcm_, rc, 1) == 0) return;
    base::log_line(fmt::format("output: {}: {}", id_, alsa_text(rc)));
    // Whatever else failed, the PCM can't be written now: go quiet rather
    // than spin on it.
    lost_ = true;
    report(StreamError::Other);
  }

  void lose() {
    lost_ = true;
    report(StreamError::DeviceLost);
  }

  void report(StreamError error) {
    if (!on_error_) return;
    try {
      on_error_(error);
    } catch (...) {
    }
  }

  // The last song's frames still in the PCM: wait until they have been heard,
  // then stop the PCM, which would otherwise play silence.
  void wait_tail() {
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    snd_pcm_sframes_t delay = 0;
    if (state == SND_PCM_STATE_DISCONNECTED) {
      lose();
      return;
    }
    if (state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_DRAINING) {
      if (snd_pcm_delay(pcm_, &delay) < 0) delay = 0;
    }
    if (delay <= 0) {
      tail_pending_ = false;
      written_ = false;
      snd_pcm_drop(pcm_);
      snd_pcm_prepare(pcm_);
      return;
    }
    publish_position(delay);
    const long ms = static_cast<long>(delay) * 1000 / std::max<std::uint32_t>(rate_, 1);
    wait(false, static_cast<int>(std::clamp<long>(ms, 1, 100)));
  }

  // Applies what the callers asked for; false once the sink closes.
  bool take_requests() {
    bool want_paused;
    std::optional<double> seek_to;
    std::uint64_t seek_ticket = 0;
    {
      std::lock_guard lock(mutex_);
      if (quit_) return false;
      if (stop_requests_ != stops_seen_) {
        stops_seen_ = stop_requests_;
        head_.reset();
        buf_off_ = buf_frames_ = 0;
        tail_pending_ = false;
        if (!lost_ && written_) {
          snd_pcm_drop(pcm_);
          snd_pcm_prepare(pcm_);
        }
        written_ = false;
        hw_paused_ = false;
      }
      want_paused = paused_.load(std::memory_order_relaxed);
      if (seek_requests_ != seek_answered_) {
        seek_to = seek_to_;
        seek_ticket = seek_requests_;
      }
    }
    if (want_paused && !paused_now_) {
      pause_pcm();
      paused_now_ = true;
    } else if (!want_paused && paused_now_) {
      if (hw_paused_ && snd_pcm_pause(pcm_, 0) < 0) {
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
      }
      hw_paused_ = false;
      paused_now_ = false;
    }
    if (seek_to) {
      base::Result<void> answer = seek(*seek_to);
      {
        std::lock_guard lock(mutex_);
        seek_answer_ = std::move(answer);
        seek_answered_ = seek_ticket;
      }
      answered_.notify_all();
    }
    return true;
  }

  void pause_pcm() {
    if (lost_ || pcm_ == nullptr) return;
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    if (state == SND_PCM_STATE_RUNNING && can_pause_ && snd_pcm_pause(pcm_, 1) == 0) {
      hw_paused_ = true;
      return;
    }
    // Without a hardware pause the queued frames are dropped, and the song is
    // moved back by as many, so that nothing is lost or heard twice.
    snd_pcm_sframes_t delay = 0;
    if (state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_PREPARED) {
      if (snd_pcm_delay(pcm_, &delay) < 0) delay = 0;
    }
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
    written_ = false;
    const std::uint64_t unplayed = (buf_frames_ - buf_off_) + static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0));
    buf_off_ = buf_frames_ = 0;
    if (head_) {
      consumed_ -= std::min(consumed_, unplayed);
      if (unplayed > 0) (void)head_->seek(static_cast<double>(consumed_) / rate_);
    } else {
      tail_pending_ = false;
    }
    publish_position();
  }

  void take_head_for_seek() {
    std::unique_ptr<AudioSource> next;
    {
      std::lock_guard lock(mutex_);
      if (stop_requests_ != stops_seen_ || queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    if (auto configured = configure(next->rate(), next->channels()); !configured) {
      base::log_line(fmt::format("output: {}: {}", id_, configured.error().text()));
      return;
    }
    tail_pending_ = false;
    head_ = std::move(next);
    consumed_ = 0;
  }

  base::Result<void> seek(double seconds) {
    if (lost_) return base::fail("device lost");
    // A song appended just before the seek may still wait in the queue.
    if (!head_) take_head_for_seek();
    if (!head_) return base::fail("nothing to seek in");
    TRY(head_->seek(seconds));
    consumed_ = static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * rate_));
    buf_off_ = buf_frames_ = 0;
    if (written_) {
      snd_pcm_drop(pcm_);
      snd_pcm_prepare(pcm_);
    }
    written_ = false;
    hw_paused_ = false;
    publish_position();
    return {};
  }

  void publish_position(std::optional<snd_pcm_sframes_t> known_delay = std::nullopt) {
    snd_pcm_sframes_t delay = 0;
    if (known_delay) {
      delay = *known_delay;
    } else if (written_ && !lost_ && snd_pcm_delay(pcm_, &delay) < 0) {
      delay = 0;
    }
    const std::uint64_t held = (buf_frames_ - buf_off_) + static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0));
    const std::uint64_t frames = consumed_ - std::min(consumed_, held);
    const auto ns = static_cast<std::int64_t>(static_cast<double>(frames) * 1e9 / std::max<std::uint32_t>(rate_, 1));
    position_ns_.store(ns, std::memory_order_relaxed);
  }

  // Sets the PCM to the song's rate and channels; a device that refuses them
  // is opened again through ALSA's converting plug.
  base::Result<void> configure(std::uint32_t rate, std::uint32_t channels) {
    if (rate == 0 || channels == 0) return base::fail("the song declares no rate or channels");
    if (configured_ && rate == rate_ && channels == channels_) return {};
    if (configured_) {
      snd_pcm_drop(pcm_);
      snd_pcm_hw_free(pcm_);
      configured_ = false;
    }
    auto direct = set_params(rate, channels, plugged_);
    if (!direct) {
      if (plugged_ || id_.find('\'') != std::string::npos) return direct;
      auto plug = open_pcm(fmt::format("plug:'{}'", id_));
      if (!plug) return base::fail(fmt::format("{} (plug: {})", direct.error().text(), plug.error().text()));
      close_pcm(pcm_);
      pcm_ = *plug;
      plugged_ = true;
      TRY(set_params(rate, channels, true));
    }
    rate_ = rate;
    channels_ = channels;
    configured_ = true;
    written_ = false;
    return {};
  }

  base::Result<void> set_params(std::uint32_t rate, std::uint32_t channels, bool convert) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int rc = snd_pcm_hw_params_any(pcm_, hw);
    if (rc >= 0) rc = snd_pcm_hw_params_set_rate_resample(pcm_, hw, convert ? 1 : 0);
    if (rc >= 0) rc = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (rc >= 0) rc = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_FLOAT_LE);
    if (rc >= 0) rc = snd_pcm_hw_params_set_channels(pcm_, hw, channels);
    if (rc >= 0) rc = snd_pcm_hw_params_set_rate(pcm_, hw, rate, 0);
    if (rc < 0) return base::fail(fmt::format("{} Hz, {} channels: {}", rate, channels, alsa_text(rc)));
    unsigned buffer_us = 200000, period_us = 50000;
    snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &buffer_us, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm_, hw, &period_us, nullptr);
    rc = snd_pcm_hw_params(pcm_, hw);
    if (rc < 0) return base::fail(fmt::format("{} Hz, {} channels: {}", rate, channels, alsa_text(rc)));
    can_pause_ = snd_pcm_hw_params_can_pause(hw) != 0;
    snd_pcm_uframes_t period = 0, buffer = 0;
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    if (period == 0) period = 1024;
    if (buffer == 0) buffer = period * 4;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm_, sw) >= 0) {
      snd_pcm_sw_params_set_start_threshold(pcm_, sw, buffer);
      snd_pcm_sw_params_set_avail_min(pcm_, sw, period);
      snd_pcm_sw_params(pcm_, sw);
    }
    period_frames_ = std::min<std::size_t>(period, 16384);
    // The one allocation of a format: periods are written from here.
    buf_.assign(period_frames_ * channels, 0.0f);
    return {};
  }

  const std::string id_;
  snd_pcm_t* pcm_;
  const ErrorCallback on_error_;
  int wake_fd_ = -1;
  std::jthread thread_;

  // Shared with the callers.
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<std::unique_ptr<AudioSource>> queue_;
  std::uint64_t stop_requests_ = 0;
  std::uint64_t seek_requests_ = 0;
  std::uint64_t seek_answered_ = 0;
  double seek_to_ = 0;
  base::Result<void> seek_answer_;
  bool quit_ = false;
  bool closed_ = false;
  std::atomic<bool> paused_{false};
  std::atomic<bool> empty_{true};
  std::atomic<float> volume_{1.0f};
  std::atomic<std::int64_t> position_ns_{0};

  // The pull thread's own.
  std::uint64_t stops_seen_ = 0;
  std::unique_ptr<AudioSource> head_;
  std::vector<float> buf_;
  std::size_t buf_off_ = 0, buf_frames_ = 0, period_frames_ = 0;
  std::uint64_t consumed_ = 0;
  std::uint32_t rate_ = 0, channels_ = 0;
  bool configured_ = false, plugged_ = false, can_pause_ = false;
  bool written_ = false, tail_pending_ = false;
  bool paused_now_ = false, hw_paused_ = false, lost_ = false;
};

class AlsaStream final : public OutputStream {
 public:
  explicit AlsaStream(std::shared_ptr<AlsaSink> sink) : sink_(std::move(sink)) {}
  ~AlsaStream() override { sink_->close(); }
  std::shared_ptr<Sink> sink() override { return sink_; }

 private:
  std::shared_ptr<AlsaSink> sink_;
};

class AlsaHost final : public AudioHost {
 public:
  AlsaHost() { route_alsa_messages(); }

  base::Result<std::vector<OutputDevice>> output_devices() override {
    std::lock_guard lock(alsa_lock());
    void** hints = nullptr;
    const int rc = snd_device_name_hint(-1, "pcm", &hints);
    if (rc < 0) return base::fail(alsa_text(rc));
    std::vector<OutputDevice> devices;
    for (void** hint = hints; *hint != nullptr; ++hint) {
      char* name = snd_device_name_get_hint(*hint, "NAME");
      char* desc = snd_device_name_get_hint(*hint, "DESC");
      char* ioid = snd_device_name_get_hint(*hint, "IOID");
      const bool output = ioid == nullptr || std::strcmp(ioid, "Output") == 0;
      if (name != nullptr && output) {
        std::string text = desc != nullptr ? desc : name;
        std::replace(text.begin(), text.end(), '\n', ' ');
        devices.push_back({name, text});
      }
      std::free(name);
      std::free(desc);
      std::free(ioid);
    }
    snd_device_name_free_hint(hints);
    return devices;
  }

  std::optional<OutputDevice> default_output_device() override {
    if (auto devices = output_devices()) {
      for (auto& device : *devices) {
        if (device.id == "default") return device;
      }
    }
    return OutputDevice{"default", "default"};
  }

  base::Result<std::unique_ptr<OutputStream>> open_stream(const std::string& id, ErrorCallback on_error) override {
    snd_pcm_t* pcm = TRY(open_pcm(id));
    auto sink = std::make_shared<AlsaSink>(id, pcm, std::move(on_error));
    TRY(sink->start());
    return std::unique_ptr<OutputStream>(std::make_unique<AlsaStream>(std::move(sink)));
  }

  base::Result<std::unique_ptr<OutputStream>> open_fallback_stream() override {
    base::Error last("no output device");
    for (const char* id : {"default", "sysdefault", "plughw:0,0"}) {
      auto stream = open_stream(id, {});
      if (stream) return stream;
      last = stream.error();
    }
    return std::unexpected(last);
  }
};

}  // namespace

std::unique_ptr<AudioHost> make_alsa_host() { return std::make_unique<AlsaHost>(); }

}  // namespace tolvar::platform::alsa

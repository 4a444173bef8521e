#pragma once
// An output host for tests: the test sets the devices and which opens fail,
// pulls the frames itself (a sink's position moves only then) and fires the
// streams' error callbacks.

#include <map>
#include <mutex>
#include <vector>

#include "platform/alsa/audio_host.h"

namespace tolvar::platform::alsa {

class FakeSink final : public Sink {
 public:
  FakeSink(std::string device, ErrorCallback on_error) : device_(std::move(device)), on_error_(std::move(on_error)) {}

  void append(std::unique_ptr<AudioSource> source) override;
  void play() override;
  void pause() override;
  bool is_paused() const override;
  void set_volume(float volume) override;
  float volume() const override;
  void stop() override;
  bool empty() const override;
  std::chrono::nanoseconds position() const override;
  base::Result<void> try_seek(std::chrono::nanoseconds position) override;

  // Pulls up to `frames` frames as the device would (nothing while paused),
  // volume applied; a source that runs dry leaves the queue.
  std::vector<float> pull(std::size_t frames);
  // Pulls until the queue is empty or `limit` frames came.
  std::vector<float> pull_all(std::size_t limit = 1 << 26);
  // Calls the stream's error callback, as its device thread would.
  void fire(StreamError error) const;

  const std::string& device() const { return device_; }
  bool closed() const;
  std::size_t queued() const;
  std::uint32_t channels() const;
  void mark_closed();

 private:
  const std::string device_;
  const ErrorCallback on_error_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<AudioSource>> queue_;
  bool paused_ = false;
  bool closed_ = false;
  float volume_ = 1.0f;
  std::uint64_t frames_ = 0;  // of the head source, from its start
};

class FakeHost final : public AudioHost {
 public:
  void set_devices(std::vector<OutputDevice> devices);
  void set_default(std::optional<OutputDevice> device);
  // `id` won't open, with `error` as the reason; "" for the fallback stream.
  void fail_open(const std::string& id, std::string error);
  void allow_open(const std::string& id);
  void set_list_fails(bool fails);

  // Every sink opened so far, oldest first.
  std::vector<std::shared_ptr<FakeSink>> sinks() const;
  std::shared_ptr<FakeSink> last_sink() const;

  base::Result<std::vector<OutputDevice>> output_devices() override;
  std::optional<OutputDevice> default_output_device() override;
  base::Result<std::unique_ptr<OutputStream>> open_stream(const std::string& id, ErrorCallback on_error) override;
  base::Result<std::unique_ptr<OutputStream>> open_fallback_stream() override;

 private:
  mutable std::mutex mutex_;
  std::vector<OutputDevice> devices_;
  std::optional<OutputDevice> default_{OutputDevice{"default", "Default Speakers"}};
  std::map<std::string, std::string> failing_;
  bool list_fails_ = false;
  std::vector<std::shared_ptr<FakeSink>> sinks_;
};

}  // namespace tolvar::platform::alsa

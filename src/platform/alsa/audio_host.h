#pragma once
// Our audio output layer: a host lists the output devices and opens a stream
// on one of them; a stream feeds one sink, a queue of sample sources that the
// stream pulls from on its own thread. ALSA and a fake for tests stand behind
// the same small interface.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tolvar::platform::alsa {

// Interleaved 32-bit float samples of one song, pulled by the output thread.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual std::uint32_t channels() const = 0;
  virtual std::uint32_t rate() const = 0;
  // Fills `out` with whole frames; the number of frames written, fewer than
  // asked (0 included) only at the end of the source. Never throws.
  virtual std::size_t read(std::span<float> out) = 0;
  // Moves to `seconds` from the start.
  virtual base::Result<void> seek(double seconds) = 0;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void append(std::unique_ptr<AudioSource> source) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual bool is_paused() const = 0;
  // Applied after the sources, 0 to 1.
  virtual void set_volume(float volume) = 0;
  virtual float volume() const = 0;
  // Drops every queued source and whatever is waiting to be heard.
  virtual void stop() = 0;
  // True once nothing is queued and the last written frame has been heard.
  virtual bool empty() const = 0;
  // Where the head source is being heard.
  virtual std::chrono::nanoseconds position() const = 0;
  // Moves the head source; waits for the output thread's answer.
  virtual base::Result<void> try_seek(std::chrono::nanoseconds position) = 0;
};

// One open device. Closing it (destroying it) stops its thread.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual std::shared_ptr<Sink> sink() = 0;
};

struct OutputDevice {
  std::string id;
  std::string name;
};

enum class StreamError { DeviceLost, Other };
// Called on the stream's own thread.
using ErrorCallback = std::function<void(StreamError)>;

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The output devices in the sound system's order; an error when the host
  // can't list them.
  virtual base::Result<std::vector<OutputDevice>> output_devices() = 0;
  virtual std::optional<OutputDevice> default_output_device() = 0;
  // Opens the device by id; `on_error` hears of its loss.
  virtual base::Result<std::unique_ptr<OutputStream>> open_stream(const std::string& id, ErrorCallback on_error) = 0;
  // The host's own last resort: other devices the system offers, no error
  // callback.
  virtual base::Result<std::unique_ptr<OutputStream>> open_fallback_stream() = 0;
};

}  // namespace tolvar::platform::alsa

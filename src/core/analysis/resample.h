#pragma once
// Listening windows and the resampling of exactly those windows to the model
// rate: only the planned 5-second windows of a song are ever converted.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "core/analysis/decode.h"

namespace tolvar::core::analysis {

inline constexpr std::uint32_t kModelRate = 24000;
inline constexpr std::size_t kWindowLen = 120000;  // 5 s at the model rate
inline constexpr std::size_t kMinWindows = 10;
// The most windows one song is heard in (an hour of listening): however long
// a file says it is, planning and converting its windows stays bounded.
inline constexpr std::size_t kMaxWindows = 720;

// A stretch of the song resampled to the model rate.
struct WindowRange {
  std::size_t start = 0;
  std::size_t len = 0;
  friend bool operator==(const WindowRange&, const WindowRange&) = default;
};

// Length of `samples` samples at `rate` once resampled to the model rate.
std::size_t resampled_length(std::size_t samples, std::uint32_t rate);

// How many windows hear `coverage` (0..1) of a song of `len24` samples at the
// model rate: 1 for a song of one window, else at least kMinWindows and at
// most kMaxWindows.
std::size_t listen_window_count(std::size_t len24, double coverage);

// `count` windows of `window` samples spread evenly over `len24` samples.
// Requires window <= len24.
std::vector<WindowRange> window_ranges(std::size_t count, std::size_t len24, std::size_t window);

// The whole song as one range when it fits in one window, else the windows
// that hear `coverage` of it.
std::vector<WindowRange> window_plan(std::size_t len24, double coverage);

// One buffer of exactly `len` model-rate samples per range, in range order.
// Fails for a rate below kMinSampleRate.
base::Result<std::vector<std::vector<float>>> resample_to_model_rate(const DecodedAudio& audio,
                                                                     std::span<const WindowRange> ranges);

class SincResampler;

// Converts chosen windows of one song to the model rate, one at a time, with
// one converter made for the whole song. Each window is converted on its own
// with its own margins, so the same range always gives the same samples.
class ModelRateWindows {
 public:
  // Fails for a rate below kMinSampleRate or one the converter refuses. The
  // song must outlive this object.
  static base::Result<ModelRateWindows> create(const DecodedAudio& audio);

  ModelRateWindows(ModelRateWindows&&) noexcept;
  ModelRateWindows& operator=(ModelRateWindows&&) noexcept;
  ~ModelRateWindows();

  // The song's length at the model rate.
  std::size_t length() const { return length_; }

  // Exactly `range.len` samples. Errors: "range {}+{} past the resampled
  // length {}" and "short resample: {} < {}".
  base::Result<std::vector<float>> window(WindowRange range) const;

 private:
  ModelRateWindows(const DecodedAudio& audio, std::unique_ptr<SincResampler> converter);
  const DecodedAudio* audio_;
  std::size_t length_;
  std::unique_ptr<SincResampler> converter_;  // none at the model rate
};

// A band-limited sinc converter for one channel at the fixed ratio
// `up` / `down` (output samples per input sample, reduced). Each call
// converts one whole slice from a zero state, delay-compensated: output
// sample j sits at input time j·down/up, and a slice of n samples gives
// ceil(n·up/down) samples.
class SincResampler {
 public:
  static base::Result<SincResampler> create(std::uint32_t from_rate, std::uint32_t to_rate);

  SincResampler(SincResampler&&) noexcept;
  SincResampler& operator=(SincResampler&&) noexcept;
  ~SincResampler();

  std::vector<float> process(std::span<const float> input) const;

  std::uint64_t up() const;
  std::uint64_t down() const;

 private:
  struct Impl;
  explicit SincResampler(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvar::core::analysis

#include "core/analysis/resample.h"
#include "core/analysis/sinc_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

#include <fmt/format.h>

namespace tolvar::core::analysis {

using base::Result;

std::size_t resampled_length(std::size_t samples, std::uint32_t rate) {
  if (rate == kModelRate) return samples;
  if (rate == 0) return 0;
  // Exact, in integers: the converter gives exactly this many samples, and a
  // product rounded up in floating point (147 samples at 44.1 kHz make
  // 80.00000000000001) would plan a window one sample past what it can give.
  const std::uint64_t g = std::gcd(std::uint64_t{rate}, std::uint64_t{kModelRate});
  const unsigned __int128 up = kModelRate / g;
  const unsigned __int128 down = rate / g;
  return static_cast<std::size_t>((static_cast<unsigned __int128>(samples) * up + down - 1) / down);
}

std::size_t listen_window_count(std::size_t len24, double coverage) {
  if (len24 <= kWindowLen) return 1;
  const double share = std::clamp(std::isnan(coverage) ? 0.0 : coverage, 0.0, 1.0);
  const double wanted = std::ceil(static_cast<double>(len24) * share / static_cast<double>(kWindowLen));
  if (wanted >= static_cast<double>(kMaxWindows)) return kMaxWindows;
  return std::max(static_cast<std::size_t>(wanted), kMinWindows);
}

std::vector<WindowRange> window_ranges(std::size_t count, std::size_t len24, std::size_t window) {
  std::vector<WindowRange> out;
  out.reserve(count);
  const double divisor = static_cast<double>(std::max<std::size_t>(count, 1));
  const std::int64_t last_start = static_cast<std::int64_t>(len24 >= window ? len24 - window : 0);
  for (std::size_t i = 0; i < count; ++i) {
    const double centre_f = static_cast<double>(len24) * ((static_cast<double>(i) + 0.5) / divisor);
    // Saturating, as a float-to-integer conversion out of range should.
    std::int64_t centre = 0;
    if (centre_f >= 9.2233720368547758e18) {
      centre = std::numeric_limits<std::int64_t>::max();
    } else if (centre_f > -9.2233720368547758e18) {
      centre = static_cast<std::int64_t>(centre_f);
    } else {
      centre = std::numeric_limits<std::int64_t>::min();
    }
    const std::int64_t start = std::clamp<std::int64_t>(centre - static_cast<std::int64_t>(window / 2), 0, last_start);
    out.push_back({static_cast<std::size_t>(start), window});
  }
  return out;
}

std::vector<WindowRange> window_plan(std::size_t len24, double coverage) {
  if (len24 <= kWindowLen) return {{0, len24}};
  return window_ranges(listen_window_count(len24, coverage), len24, kWindowLen);
}

namespace {

constexpr int kTaps = 256;
constexpr int kHalf = kTaps / 2;
constexpr int kOversample = 256;
constexpr double kCutoff = 0.95;
// Phase filters for every output phase are built once when there are at most
// this many phases: every ratio into the model rate has at most 24000 (a rate
// like 44,101 Hz needs all of them, 24 MiB), and a window of 120000 samples
// uses each of them several times. Other ratios build each output sample's
// filter as it goes, from the same table by the same interpolation.
constexpr std::uint64_t kMaxCachedPhases = kModelRate;
// Above this many phases (256 KiB of filters) outputs are computed phase by
// phase rather than in order.
constexpr std::uint64_t kPhaseMajorFrom = 256;

// Squared four-term Blackman-Harris window at point i of `span` intervals.
double window_bh2(double i, double span) {
  const double w = blackman_harris(i, span);
  return w * w;
}

float dot(const float* x, const float* h) {
  // Eight independent sums let the compiler keep them in vector registers.
  float acc[8] = {};
  for (int k = 0; k < kTaps; k += 8) {
    for (int l = 0; l < 8; ++l) acc[l] += x[k + l] * h[k + l];
  }
  return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

}  // namespace

struct SincResampler::Impl {
  std::uint64_t up = 1;
  std::uint64_t down = 1;
  // The windowed sinc sampled kOversample times per input sample over the
  // whole kernel, with one guard point on each side for the cubic.
  std::vector<double> table;
  std::vector<float> phases;  // up × kTaps when cached

  // Tap k of the filter for an output that falls `frac` (0..1) past an input
  // sample: the kernel at distance frac + (kHalf − 1) − k.
  void build_phase(double frac, float* taps) const {
    for (int k = 0; k < kTaps; ++k) {
      const double pos = (frac + (kHalf - 1) - k + kHalf) * kOversample;
      const double fl = std::floor(pos);
      const double t = pos - fl;
      const auto i = static_cast<std::size_t>(fl) + 1;  // +1: the guard point
      const double p0 = table[i - 1], p1 = table[i], p2 = table[i + 1], p3 = table[i + 2];
      // Catmull-Rom between the two nearest table points.
      const double v = p1 + 0.5 * t * (p2 - p0 + t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0)));
      taps[k] = static_cast<float>(v);
    }
  }
};

SincResampler::SincResampler(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SincResampler::SincResampler(SincResampler&&) noexcept = default;
SincResampler& SincResampler::operator=(SincResampler&&) noexcept = default;
SincResampler::~SincResampler() = default;

std::uint64_t SincResampler::up() const { return impl_->up; }
std::uint64_t SincResampler::down() const { return impl_->down; }

Result<SincResampler> SincResampler::create(std::uint32_t from_rate, std::uint32_t to_rate) {
  if (from_rate == 0 || to_rate == 0) {
    return base::fail(fmt::format("resampler refuses the ratio {} / {}", to_rate, from_rate));
  }
  auto impl = std::make_unique<Impl>();
  const std::uint64_t g = std::gcd(std::uint64_t{from_rate}, std::uint64_t{to_rate});
  impl->up = to_rate / g;
  impl->down = from_rate / g;
  const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  const double fc = kCutoff * std::min(1.0, ratio);

  constexpr std::size_t points = static_cast<std::size_t>(kTaps) * kOversample + 1;
  impl->table.assign(points + 3, 0.0);
  double sum = 0.0;
  for (std::size_t i = 0; i < points; ++i) {
    const double tau = static_cast<double>(i) / kOversample - kHalf;
    const double v = fc * sinc(fc * tau) * window_bh2(static_cast<double>(i), static_cast<double>(points - 1));
    impl->table[i + 1] = v;
    sum += v;
  }
  // Unit gain at DC: each output sample sums one table point per input sample.
  const double scale = kOversample / sum;
  for (double& v : impl->table) v *= scale;

  if (impl->up <= kMaxCachedPhases) {
    impl->phases.resize(impl->up * kTaps);
    for (std::uint64_t p = 0; p < impl->up; ++p) {
      impl->build_phase(static_cast<double>(p) / static_cast<double>(impl->up), impl->phases.data() + p * kTaps);
    }
  }
  return SincResampler(std::move(impl));
}

std::vector<float> SincResampler::process(std::span<const float> input) const {
  const Impl& r = *impl_;
  const std::uint64_t n = input.size();
  const std::uint64_t out_len = (n * r.up + r.down - 1) / r.down;
  // Zeros around the slice stand for the silence before and after it.
  std::vector<float> padded(n + kTaps + 8, 0.0f);
  std::copy(input.begin(), input.end(), padded.begin() + kHalf);

  std::vector<float> out(out_len);
  // Taps cover inputs at − (kHalf − 1) … at + kHalf; padded[i] is input[i − kHalf].
  auto output = [&](std::uint64_t j, const float* taps) {
    const std::uint64_t at = j * r.down / r.up;  // the input sample at or before this output
    out[j] = dot(padded.data() + at + 1, taps);
  };
  if (r.phases.empty()) {
    std::vector<float> scratch(kTaps);
    for (std::uint64_t j = 0; j < out_len; ++j) {
      r.build_phase(static_cast<double>(j * r.down % r.up) / static_cast<double>(r.up), scratch.data());
      output(j, scratch.data());
    }
  } else if (r.up <= kPhaseMajorFrom) {
    for (std::uint64_t j = 0; j < out_len; ++j) output(j, r.phases.data() + (j * r.down % r.up) * kTaps);
  } else {
    // Many phases: in output order every sample reads another kilobyte of
    // filter from a table far larger than the cache. Phase by phase instead,
    // each filter is read once and serves all its outputs (every up-th).
    std::vector<std::uint64_t> first(r.up, out_len);
    std::uint64_t phase = 0;
    for (std::uint64_t j = 0; j < std::min(out_len, r.up); ++j) {
      first[phase] = j;
      phase = (phase + r.down) % r.up;
    }
    for (std::uint64_t p = 0; p < r.up; ++p) {
      const float* taps = r.phases.data() + p * kTaps;
      for (std::uint64_t j = first[p]; j < out_len; j += r.up) output(j, taps);
    }
  }
  return out;
}

ModelRateWindows::ModelRateWindows(const DecodedAudio& audio, std::unique_ptr<SincResampler> converter)
    : audio_(&audio), length_(resampled_length(audio.samples.size(), audio.rate)), converter_(std::move(converter)) {}
ModelRateWindows::ModelRateWindows(ModelRateWindows&&) noexcept = default;
ModelRateWindows& ModelRateWindows::operator=(ModelRateWindows&&) noexcept = default;
ModelRateWindows::~ModelRateWindows() = default;

Result<ModelRateWindows> ModelRateWindows::create(const DecodedAudio& audio) {
  TRY(check_sample_rate(audio.rate));
  if (audio.rate == kModelRate) return ModelRateWindows(audio, nullptr);
  auto converter = TRY(SincResampler::create(audio.rate, kModelRate));
  return ModelRateWindows(audio, std::make_unique<SincResampler>(std::move(converter)));
}

Result<std::vector<float>> ModelRateWindows::window(WindowRange r) const {
  if (r.start + r.len > length_) {
    return base::fail(fmt::format("range {}+{} past the resampled length {}", r.start, r.len, length_));
  }
  const std::vector<float>& samples = audio_->samples;
  if (!converter_) {
    return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(r.start),
                              samples.begin() + static_cast<std::ptrdiff_t>(r.start + r.len));
  }
  const std::uint64_t n = samples.size();
  const std::uint64_t up = converter_->up();
  const std::uint64_t down = converter_->down();
  const std::uint64_t margin = (2048 + down - 1) / down;
  const std::uint64_t first = r.start / up;
  const std::uint64_t b0 = first > margin ? first - margin : 0;
  const std::uint64_t b1 = (r.start + r.len + up - 1) / up + margin;
  const std::uint64_t from = std::min<std::uint64_t>(b0 * down, n);
  const std::uint64_t to = std::min<std::uint64_t>(b1 * down, n);
  std::vector<float> converted = converter_->process(std::span(samples).subspan(from, to - from));
  const std::uint64_t offset = r.start - up * b0;
  if (converted.size() < offset + r.len) {
    return base::fail(fmt::format("short resample: {} < {}", converted.size(), offset + r.len));
  }
  converted.erase(converted.begin(), converted.begin() + static_cast<std::ptrdiff_t>(offset));
  converted.resize(r.len);
  return converted;
}

Result<std::vector<std::vector<float>>> resample_to_model_rate(const DecodedAudio& audio,
                                                               std::span<const WindowRange> ranges) {
  TRY(check_sample_rate(audio.rate));
  const std::size_t d = resampled_length(audio.samples.size(), audio.rate);
  // Every range is checked before any conversion.
  for (const WindowRange& r : ranges) {
    if (r.start + r.len > d) {
      return base::fail(fmt::format("range {}+{} past the resampled length {}", r.start, r.len, d));
    }
  }
  const ModelRateWindows windows = TRY(ModelRateWindows::create(audio));
  std::vector<std::vector<float>> out;
  out.reserve(ranges.size());
  for (const WindowRange& r : ranges) out.push_back(TRY(windows.window(r)));
  return out;
}

}  // namespace tolvar::core::analysis

#include "core/analysis/axis_measures.h"
#include "core/analysis/biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "core/analysis/fft.h"
#include "core/analysis/resample.h"

namespace tolvar::core::analysis {

using base::Result;

namespace {

constexpr double kRate = 24000.0;
constexpr std::size_t kShort = 1024;
constexpr std::size_t kShortHop = 512;
constexpr std::size_t kShortBins = kShort / 2 + 1;
constexpr double kShortBinHz = kRate / kShort;  // 23.4375
constexpr double kLongBinHz = kRate / 2048;     // 11.71875

struct MelFilter {
  std::size_t start = 0;
  std::vector<double> weights;
};

std::vector<MelFilter> mel_filters() {
  auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
  auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
  const double top = mel(11000.0);
  std::array<double, 42> edges{};
  for (std::size_t i = 0; i < edges.size(); ++i) edges[i] = hz(top * static_cast<double>(i) / 41.0);
  edges.front() = 0.0;
  edges.back() = 11000.0;

  std::vector<MelFilter> filters(40);
  for (std::size_t m = 0; m < 40; ++m) {
    const double lo = edges[m], mid = edges[m + 1], hi = edges[m + 2];
    std::vector<double> w(kShortBins);
    for (std::size_t k = 0; k < kShortBins; ++k) {
      const double f = kShortBinHz * static_cast<double>(k);
      w[k] = std::max(std::min((f - lo) / (mid - lo), (hi - f) / (hi - mid)), 0.0);
    }
    const auto first = std::find_if(w.begin(), w.end(), [](double v) { return v > 0.0; });
    if (first == w.end()) continue;
    const auto last = std::find_if(w.rbegin(), w.rend(), [](double v) { return v > 0.0; }).base();
    MelFilter& filter = filters[m];
    filter.start = static_cast<std::size_t>(first - w.begin());
    filter.weights.assign(first, last);
    const double sum = std::accumulate(filter.weights.begin(), filter.weights.end(), 0.0);
    if (sum > 0.0) {
      for (double& v : filter.weights) v /= sum;
    }
  }
  return filters;
}

const std::vector<MelFilter>& mel_bank() {
  static const std::vector<MelFilter> bank = mel_filters();
  return bank;
}

constexpr std::array<double, 26> kToneEdges = {0,    50,   100,  150,  200,  300,  400,  510,  630,
                                               770,  920,  1080, 1270, 1480, 1720, 2000, 2320, 2700,
                                               3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000};

// `u` is the mean chroma of the frames.
double key_clarity(const std::array<double, 36>& u) {
  static constexpr std::array<std::array<double, 12>, 2> kProfiles = {{
      {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88},
      {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17},
  }};
  const double u_mean = std::accumulate(u.begin(), u.end(), 0.0) / 36.0;
  double u_var = 0.0;
  for (double v : u) u_var += (v - u_mean) * (v - u_mean);

  double best = -1.0;
  for (const auto& profile : kProfiles) {
    std::array<double, 12> t{};
    for (std::size_t a = 0; a < 12; ++a) {
      t[a] += profile[a] * (1.0 + 0.6 + 0.216);
      t[(a + 7) % 12] += 0.36 * profile[a];
    }
    std::array<double, 36> t36{};
    for (std::size_t m = 0; m < 36; ++m) {
      const std::size_t i = m / 3;
      t36[m] = t[i] + (t[(i + 1) % 12] - t[i]) * (static_cast<double>(m) / 3.0 - static_cast<double>(i));
    }
    for (std::size_t r = 0; r < 36; ++r) {
      std::array<double, 36> rot{};
      for (std::size_t j = 0; j < 36; ++j) rot[j] = t36[(j + 36 - r) % 36];
      const double r_mean = std::accumulate(rot.begin(), rot.end(), 0.0) / 36.0;
      double cov = 0.0, r_var = 0.0;
      for (std::size_t j = 0; j < 36; ++j) {
        cov += (u[j] - u_mean) * (rot[j] - r_mean);
        r_var += (rot[j] - r_mean) * (rot[j] - r_mean);
      }
      if (u_var <= 0.0 || r_var <= 0.0) continue;
      best = std::max(best, cov / std::sqrt(u_var * r_var));
    }
  }
  return best;
}

// Cuts a stream into frames of `frame` samples `hop` apart; a stream
// shorter than one frame is one frame padded with zeros, as the measures
// zero-extend a short buffer.
class FrameCutter {
 public:
  FrameCutter(std::size_t frame, std::size_t hop) : frame_(frame), hop_(hop) {}

  template <class OnFrame>
  void push(std::span<const double> x, OnFrame&& on_frame) {
    // A hop longer than the frame skips samples that may not have come yet.
    const std::size_t skipped = std::min(skip_, x.size());
    skip_ -= skipped;
    buf_.insert(buf_.end(), x.begin() + static_cast<std::ptrdiff_t>(skipped), x.end());
    std::size_t at = 0;
    while (at <= buf_.size() && buf_.size() - at >= frame_) {
      on_frame(buf_.data() + at);
      at += hop_;
      ++frames_;
    }
    if (at > buf_.size()) skip_ += at - buf_.size();
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(std::min(at, buf_.size())));
  }

  template <class OnFrame>
  void finish(OnFrame&& on_frame) {
    if (frames_ > 0) return;
    buf_.resize(frame_, 0.0);
    on_frame(buf_.data());
    frames_ = 1;
  }

  std::size_t frames() const { return frames_; }

 private:
  std::size_t frame_;
  std::size_t hop_;
  std::vector<double> buf_;
  std::size_t skip_ = 0;
  std::size_t frames_ = 0;
};

// Mean squares of blocks laid end to end, taken as the samples go by.
class BlockPowers {
 public:
  explicit BlockPowers(std::size_t block) : block_(block) {}
  void push(std::span<const double> x) {
    for (double v : x) {
      sum_ += v * v;
      if (++filled_ == block_) {
        powers_.push_back(sum_ / static_cast<double>(block_));
        sum_ = 0.0;
        filled_ = 0;
      }
    }
  }
  // A stream shorter than one block counts as one block padded with zeros.
  std::vector<double> finish() && {
    if (powers_.empty()) powers_.push_back(sum_ / static_cast<double>(block_));
    return std::move(powers_);
  }

 private:
  std::size_t block_;
  double sum_ = 0.0;
  std::size_t filled_ = 0;
  std::vector<double> powers_;
};

// |FFT| of one frame under the three-term Blackman-Harris window scaled to
// sum 2, with the plan made once.
class FrameSpectrum {
 public:
  explicit FrameSpectrum(std::size_t frame) : window_(frame), fft_(frame), magnitudes_(frame / 2 + 1) {
    const double span = frame > 1 ? static_cast<double>(frame - 1) : 1.0;
    for (std::size_t j = 0; j < frame; ++j) {
      const double a = 2.0 * std::numbers::pi * static_cast<double>(j) / span;
      window_[j] = 0.44959 - 0.49364 * std::cos(a) + 0.05677 * std::cos(2.0 * a);
    }
    const double wsum = std::accumulate(window_.begin(), window_.end(), 0.0);
    for (double& w : window_) w *= 2.0 / wsum;
  }

  std::span<const double> of(const double* x) {
    auto in = fft_.input();
    for (std::size_t j = 0; j < window_.size(); ++j) in[j] = x[j] * window_[j];
    fft_.run();
    const auto spectrum = fft_.spectrum();
    for (std::size_t k = 0; k < magnitudes_.size(); ++k) {
      magnitudes_[k] = std::hypot(spectrum[k].real(), spectrum[k].imag());
    }
    return magnitudes_;
  }

 private:
  std::vector<double> window_;
  RealFft fft_;
  std::vector<double> magnitudes_;
};

struct Peak {
  std::size_t bin;
  double magnitude;
};

// The 36-bin chroma of one long spectrum, scaled to a maximum of 1, or
// nothing when it holds no chroma. `peaks` is scratch space.
std::optional<std::array<double, 36>> chroma_of(std::span<const double> x, bool whitening, double fmax,
                                               std::vector<Peak>& peaks) {
  const std::size_t bins = x.size();
  if (bins < 3) return std::nullopt;
  const auto top = static_cast<std::size_t>(std::max(std::floor(fmax / kLongBinHz) + 1.0, 0.0));
  const std::size_t limit = std::min(bins - 2, top);
  peaks.clear();
  for (std::size_t k = 4; k < limit; ++k) {
    if (x[k] > x[k - 1] && x[k] > x[k + 1] && x[k] > 1e-5) peaks.push_back({k, x[k]});
  }
  std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.magnitude > b.magnitude; });
  if (peaks.size() > 60) peaks.resize(60);

  std::array<double, 36> c{};
  for (const Peak& p : peaks) {
    const std::size_t k = p.bin;
    const double a = x[k - 1], b = x[k], cc = x[k + 1];
    const double delta = (a - cc) / (2.0 * (a - 2.0 * b + cc) + 1e-30);
    const double freq = (static_cast<double>(k) + delta) * kLongBinHz;
    double amp = b - 0.25 * (a - cc) * delta;
    if (whitening) {
      double s = 0.0;
      for (std::size_t j = (k >= 7 ? k - 7 : 0); j <= std::min(k + 7, bins - 1); ++j) s += x[j];
      amp /= s / 15.0 + 1e-12;
    }
    if (!(freq >= 40.0 && freq <= fmax)) continue;
    for (int h = 1; h <= 8; ++h) {
      const double weight = std::pow(0.6, h - 1) * amp * amp;
      double position = std::fmod(36.0 * std::log2(freq / h / 440.0), 36.0);
      if (position < 0.0) position += 36.0;
      // Only bins within 1.5 of the position (around the circle) take a share.
      const auto lowest = static_cast<int>(std::ceil(position - 1.5));
      const auto highest = static_cast<int>(std::floor(position + 1.5));
      for (int jj = lowest; jj <= highest; ++jj) {
        const int j = ((jj % 36) + 36) % 36;
        const double dist = std::abs(static_cast<double>(j) - position);
        const double d = std::min(dist, 36.0 - dist);
        if (d <= 1.5) {
          const double v = std::cos(d * (std::numbers::pi / 2.0) / 1.5);
          c[static_cast<std::size_t>(j)] += v * v * weight;
        }
      }
    }
  }
  const double peak = *std::max_element(c.begin(), c.end());
  if (!(peak > 0.0)) return std::nullopt;
  for (double& v : c) v /= peak;
  return c;
}

// The sums over short spectra that become the spectral measures.
class ShortSpectraSums {
 public:
  ShortSpectraSums() : mel_(mel_bank()), p_(kShortBins) {
    for (std::size_t k = 0; k < kShortBins; ++k) {
      const double f = kShortBinHz * static_cast<double>(k);
      variance_ += (f - kMeanF) * (f - kMeanF);
    }
  }

  void add(std::span<const double> mag) {
    ++frames_;
    double total = 0.0, mag_total = 0.0;
    for (std::size_t k = 0; k < kShortBins; ++k) {
      p_[k] = mag[k] * mag[k];
      total += p_[k];
      mag_total += mag[k];
    }
    if (total > 1e-20) {
      double h = 0.0;
      for (std::size_t k = 0; k < kShortBins; ++k) {
        const double q = mag[k] / mag_total;
        h -= q * std::log2(q + 1e-30);
      }
      entropy_sum_ += h;
      ++voiced_;
    }
    {
      std::array<double, 25> bands{};
      for (std::size_t k = 0; k < kShortBins; ++k) {
        const double fk = kShortBinHz * static_cast<double>(k);
        for (std::size_t b = 0; b < 25; ++b) {
          if (fk >= kToneEdges[b] && fk < kToneEdges[b + 1]) {
            bands[b] += p_[k];
            break;
          }
        }
      }
      double log_mean = 0.0, mean = 0.0;
      for (double& b : bands) {
        b += 1e-20;
        log_mean += std::log(b);
        mean += b;
      }
      log_mean /= 25.0;
      mean /= 25.0;
      tonality_ += std::min(10.0 * std::log10(std::exp(log_mean) / mean) / -60.0, 1.0);
    }
    {
      double sum = 0.0;
      for (const MelFilter& filter : mel_) {
        if (filter.weights.empty()) {
          sum += -200.0;
          continue;
        }
        double power = 0.0;
        for (std::size_t j = 0; j < filter.weights.size(); ++j) power += filter.weights[j] * p_[filter.start + j];
        sum += 20.0 * std::log10(std::max(power, 1e-10));
      }
      mel_level_ += sum / 6.324555320336759;
    }
    for (std::size_t k = 0; k < kShortBins; ++k) {
      const double fk = kShortBinHz * static_cast<double>(k);
      moment_ += static_cast<double>(k) * p_[k];
      if (fk >= 20.0 && fk <= 150.0) bass_ += p_[k];
      if (fk >= 150.0 && fk <= 800.0) low_mid_ += p_[k];
      if (fk >= 800.0 && fk <= 4000.0) mid_ += p_[k];
      slope_ += (fk - kMeanF) * p_[k] / variance_;
    }
  }

  void finish(AxisMeasures& m) const {
    const double frames = static_cast<double>(std::max<std::size_t>(frames_, 1));
    m.spectral_entropy = voiced_ > 0 ? entropy_sum_ / static_cast<double>(voiced_) : 0.0;
    m.tonality = tonality_ / frames;
    m.mel_level = mel_level_ / frames;
    m.bin_moment = moment_ / frames;
    m.bass_power = bass_ / frames;
    m.low_mid_power = low_mid_ / frames;
    m.mid_power = mid_ / frames;
    m.spectral_slope = slope_ / frames;
  }

 private:
  static constexpr double kMeanF = 6000.0;
  const std::vector<MelFilter>& mel_;
  std::vector<double> p_;
  double variance_ = 0.0;
  std::size_t frames_ = 0;
  double entropy_sum_ = 0.0;
  std::size_t voiced_ = 0;
  double tonality_ = 0.0, mel_level_ = 0.0, moment_ = 0.0, bass_ = 0.0, low_mid_ = 0.0, mid_ = 0.0, slope_ = 0.0;
};

// Measures a 24 kHz stream that `each_chunk` hands out, in order, once per
// pass: the first pass finds the level gain, the second measures the
// level-normalised signal frame by frame. Nothing the size of the stream is
// ever held.
template <class EachChunk>
Result<std::optional<AxisMeasures>> measure_stream(EachChunk&& each_chunk) {
  std::vector<double> y;
  std::size_t n = 0;
  AxisMeasures m;

  // Pass 1: the weighted signal's 50 ms levels.
  {
    Biquad shelf{1.4882072262438641, -2.2484806333108724, 0.9061921336117813, -1.3917702523418953, 0.5376889788866684};
    Biquad hp1{0.9901252808218954, -1.9802505616437909, 0.9901252808218954, -1.9802015643872017, 0.9802995589003801};
    Biquad hp2{0.9726138984998437, -1.9452277969996874, 0.9726138984998437, -1.9444776577670932, 0.9459779362322812};
    BlockPowers blocks(1200);
    TRY(each_chunk([&](std::span<const float> chunk) {
      y.resize(chunk.size());
      for (std::size_t i = 0; i < chunk.size(); ++i) y[i] = hp2.run(hp1.run(shelf.run(static_cast<double>(chunk[i]))));
      blocks.push(y);
      n += chunk.size();
    }));
    if (n == 0) return std::optional<AxisMeasures>{};
    std::vector<double> levels = std::move(blocks).finish();
    for (double& v : levels) v = 10.0 * std::log10(v + 1e-10);
    std::sort(levels.begin(), levels.end());
    const double q = static_cast<double>(levels.size() - 1) * 0.95;
    const auto i = static_cast<std::size_t>(std::floor(q));
    const double p95 =
        i + 1 < levels.size() ? levels[i] + (levels[i + 1] - levels[i]) * (q - static_cast<double>(i)) : levels[i];
    m.level_gain = -23.59 - p95;
  }
  const double gain = std::pow(10.0, (6.0 + m.level_gain) / 20.0);

  // Pass 2: the level-normalised signal s.
  FrameCutter short_frames(kShort, kShortHop);
  FrameSpectrum short_spectrum(kShort);
  ShortSpectraSums sums;
  std::size_t soft = 0, silent = 0;
  auto on_short = [&](const double* frame) {
    double sum = 0.0;
    for (std::size_t i = 0; i < kShort; ++i) sum += frame[i] * frame[i];
    const double ms = sum / static_cast<double>(kShort);
    if (ms < 0.03162277660168379) ++soft;
    if (ms < 0.001) ++silent;
    sums.add(short_spectrum.of(frame));
  };

  BlockPowers spread_blocks(4800);

  FrameCutter long_frames(2048, 1024);
  FrameSpectrum long_spectrum(2048);
  std::vector<Peak> peaks;
  double peakiness = 0.0;
  std::size_t peaky_frames = 0;
  std::array<double, 36> chroma_sum{};
  std::size_t chroma_count = 0;
  auto on_long = [&](const double* frame) {
    const auto x = long_spectrum.of(frame);
    if (const auto c = chroma_of(x, true, 5000.0, peaks)) {
      const double mean = std::accumulate(c->begin(), c->end(), 0.0) / 36.0;
      peakiness += *std::max_element(c->begin(), c->end()) / mean;
      ++peaky_frames;
    }
    if (const auto c = chroma_of(x, false, 3500.0, peaks)) {
      for (std::size_t j = 0; j < 36; ++j) chroma_sum[j] += (*c)[j];
      ++chroma_count;
    }
  };

  std::vector<double> s;
  TRY(each_chunk([&](std::span<const float> chunk) {
    s.resize(chunk.size());
    for (std::size_t i = 0; i < chunk.size(); ++i) s[i] = static_cast<double>(chunk[i]) * gain;
    short_frames.push(s, on_short);
    spread_blocks.push(s);
    long_frames.push(s, on_long);
  }));
  // The signal counts at least one short frame long: shorter songs are
  // measured as one frame padded with zeros, and so are the longer frames
  // and blocks of such a song.
  short_frames.finish(on_short);
  long_frames.finish(on_long);

  m.soft_share = static_cast<double>(soft) / static_cast<double>(short_frames.frames());
  m.silent_share = static_cast<double>(silent) / static_cast<double>(short_frames.frames());
  sums.finish(m);

  {
    const std::vector<double> blocks = std::move(spread_blocks).finish();
    std::vector<double> levels;
    for (double z : blocks) {
      const double l = 10.0 * std::log10(z + 1e-20);
      if (l > -90.0) levels.push_back(l);
    }
    if (!levels.empty()) {
      double mean_power = 0.0;
      for (double l : levels) mean_power += std::pow(10.0, l / 10.0);
      const double lm = 10.0 * std::log10(mean_power / static_cast<double>(levels.size()));
      double spread = 0.0;
      for (double l : levels) spread += std::abs(l - lm);
      m.level_spread = spread / static_cast<double>(levels.size());
    }
  }
  if (peaky_frames > 0) m.chroma_peakiness = peakiness / static_cast<double>(peaky_frames);
  if (chroma_count > 0) {
    for (double& v : chroma_sum) v /= static_cast<double>(chroma_count);
    m.key_clarity = key_clarity(chroma_sum);
  }
  return std::optional<AxisMeasures>{m};
}

// Resampled windows kept between the two passes, up to this many bytes;
// windows past it are converted again for the second pass, which gives the
// same samples. Keeps a long song's measuring within a fixed memory.
constexpr std::size_t kKeptWindowBytes = std::size_t{64} << 20;

}  // namespace

std::array<double, 14> AxisMeasures::values() const {
  return {spectral_entropy, tonality,   mel_level,    bin_moment,       bass_power,  low_mid_power, mid_power,
          spectral_slope,   soft_share, silent_share, level_spread, chroma_peakiness, key_clarity, level_gain};
}

std::vector<double> block_powers(std::span<const double> samples, std::size_t block) {
  if (block == 0) return {};
  BlockPowers powers(block);
  powers.push(samples);
  return std::move(powers).finish();
}

Spectra stft_magnitudes(std::span<const double> samples, std::size_t frame, std::size_t hop) {
  Spectra out;
  if (frame == 0 || hop == 0) return out;
  out.bins = frame / 2 + 1;
  FrameSpectrum spectrum(frame);
  FrameCutter cutter(frame, hop);
  auto on_frame = [&](const double* x) {
    const auto mag = spectrum.of(x);
    out.magnitudes.insert(out.magnitudes.end(), mag.begin(), mag.end());
  };
  cutter.push(samples, on_frame);
  cutter.finish(on_frame);
  return out;
}

std::vector<std::array<double, 36>> chroma_frames(const Spectra& spectra, bool whitening, double fmax) {
  std::vector<std::array<double, 36>> out;
  std::vector<Peak> peaks;
  for (std::size_t f = 0; f < spectra.frames(); ++f) {
    if (auto c = chroma_of(spectra.frame(f), whitening, fmax, peaks)) out.push_back(*c);
  }
  return out;
}

std::optional<AxisMeasures> measure_samples(std::span<const float> samples) {
  auto measured = measure_stream([&](auto&& take) -> Result<void> {
    take(samples);
    return {};
  });
  return measured ? *measured : std::nullopt;
}

Result<std::optional<AxisMeasures>> axis_measures(const DecodedAudio& audio) {
  const std::size_t n = resampled_length(audio.samples.size(), audio.rate);
  if (n == 0) return std::optional<AxisMeasures>{};
  const ModelRateWindows converter = TRY(ModelRateWindows::create(audio));
  const std::vector<WindowRange> windows = window_plan(n, 0.5);
  std::vector<std::vector<float>> kept;
  const std::size_t keep = std::max<std::size_t>(kKeptWindowBytes / (kWindowLen * sizeof(float)), 1);
  bool first_pass = true;
  return measure_stream([&](auto&& take) -> Result<void> {
    for (std::size_t w = 0; w < windows.size(); ++w) {
      if (w < kept.size()) {
        take(kept[w]);
        continue;
      }
      std::vector<float> samples = TRY(converter.window(windows[w]));
      take(samples);
      if (first_pass && w < keep) kept.push_back(std::move(samples));
    }
    first_pass = false;
    return {};
  });
}

}  // namespace tolvar::core::analysis

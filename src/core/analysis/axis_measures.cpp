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

std::span<const double> zero_extended(std::span<const double> x, std::size_t len, std::vector<double>& storage) {
  if (x.size() >= len) return x;
  storage.assign(x.begin(), x.end());
  storage.resize(len, 0.0);
  return storage;
}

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

double key_clarity(const std::vector<std::array<double, 36>>& frames) {
  if (frames.empty()) return 0.0;
  std::array<double, 36> u{};
  for (const auto& c : frames) {
    for (std::size_t j = 0; j < 36; ++j) u[j] += c[j];
  }
  for (double& v : u) v /= static_cast<double>(frames.size());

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

}  // namespace

std::array<double, 14> AxisMeasures::values() const {
  return {spectral_entropy, tonality,   mel_level,    bin_moment,       bass_power,  low_mid_power, mid_power,
          spectral_slope,   soft_share, silent_share, level_spread, chroma_peakiness, key_clarity, level_gain};
}

std::vector<double> block_powers(std::span<const double> samples, std::size_t block) {
  if (block == 0) return {};
  std::vector<double> storage;
  const auto x = zero_extended(samples, block, storage);
  std::vector<double> out;
  const std::size_t count = (x.size() - block) / block + 1;
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    double sum = 0.0;
    for (std::size_t i = k * block; i < k * block + block; ++i) sum += x[i] * x[i];
    out.push_back(sum / static_cast<double>(block));
  }
  return out;
}

Spectra stft_magnitudes(std::span<const double> samples, std::size_t frame, std::size_t hop) {
  Spectra out;
  if (frame == 0 || hop == 0) return out;
  std::vector<double> storage;
  const auto x = zero_extended(samples, frame, storage);

  std::vector<double> window(frame);
  const double span = frame > 1 ? static_cast<double>(frame - 1) : 1.0;
  for (std::size_t j = 0; j < frame; ++j) {
    const double a = 2.0 * std::numbers::pi * static_cast<double>(j) / span;
    window[j] = 0.44959 - 0.49364 * std::cos(a) + 0.05677 * std::cos(2.0 * a);
  }
  const double wsum = std::accumulate(window.begin(), window.end(), 0.0);
  for (double& w : window) w *= 2.0 / wsum;

  const std::size_t frames = (x.size() - frame) / hop + 1;
  out.bins = frame / 2 + 1;
  out.magnitudes.resize(frames * out.bins);
  RealFft fft(frame);
  for (std::size_t f = 0; f < frames; ++f) {
    auto in = fft.input();
    for (std::size_t j = 0; j < frame; ++j) in[j] = x[f * hop + j] * window[j];
    fft.run();
    const auto spectrum = fft.spectrum();
    double* dst = out.magnitudes.data() + f * out.bins;
    for (std::size_t k = 0; k < out.bins; ++k) dst[k] = std::hypot(spectrum[k].real(), spectrum[k].imag());
  }
  return out;
}

std::vector<std::array<double, 36>> chroma_frames(const Spectra& spectra, bool whitening, double fmax) {
  std::vector<std::array<double, 36>> out;
  const std::size_t bins = spectra.bins;
  if (bins < 3) return out;
  const auto top = static_cast<std::size_t>(std::max(std::floor(fmax / kLongBinHz) + 1.0, 0.0));
  const std::size_t limit = std::min(bins - 2, top);
  struct Peak {
    std::size_t bin;
    double magnitude;
  };
  std::vector<Peak> peaks;
  for (std::size_t f = 0; f < spectra.frames(); ++f) {
    const auto x = spectra.frame(f);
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
    if (peak > 0.0) {
      for (double& v : c) v /= peak;
      out.push_back(c);
    }
  }
  return out;
}

std::optional<AxisMeasures> measure_samples(std::span<const float> samples) {
  if (samples.empty()) return std::nullopt;
  const std::size_t n = samples.size();
  std::vector<double> y(samples.begin(), samples.end());

  // Level weighting, fixed for 24 kHz.
  std::vector<double> weighted(n);
  {
    Biquad shelf{1.4882072262438641, -2.2484806333108724, 0.9061921336117813, -1.3917702523418953, 0.5376889788866684};
    Biquad hp1{0.9901252808218954, -1.9802505616437909, 0.9901252808218954, -1.9802015643872017, 0.9802995589003801};
    Biquad hp2{0.9726138984998437, -1.9452277969996874, 0.9726138984998437, -1.9444776577670932, 0.9459779362322812};
    for (std::size_t i = 0; i < n; ++i) weighted[i] = hp2.run(hp1.run(shelf.run(y[i])));
  }

  AxisMeasures m;
  {
    std::vector<double> levels = block_powers(weighted, 1200);
    for (double& v : levels) v = 10.0 * std::log10(v + 1e-10);
    std::sort(levels.begin(), levels.end());
    const double q = static_cast<double>(levels.size() - 1) * 0.95;
    const auto i = static_cast<std::size_t>(std::floor(q));
    const double p95 =
        i + 1 < levels.size() ? levels[i] + (levels[i + 1] - levels[i]) * (q - static_cast<double>(i)) : levels[i];
    m.level_gain = -23.59 - p95;
  }
  const double gain = std::pow(10.0, (6.0 + m.level_gain) / 20.0);
  std::vector<double> s(std::max(n, kShort), 0.0);
  for (std::size_t i = 0; i < n; ++i) s[i] = y[i] * gain;

  // Short-frame loudness shares.
  const std::size_t short_frames = (s.size() - kShort) / kShortHop + 1;
  std::size_t soft = 0, silent = 0;
  for (std::size_t j = 0; j < short_frames; ++j) {
    double sum = 0.0;
    for (std::size_t i = j * kShortHop; i < j * kShortHop + kShort; ++i) sum += s[i] * s[i];
    const double ms = sum / static_cast<double>(kShort);
    if (ms < 0.03162277660168379) ++soft;
    if (ms < 0.001) ++silent;
  }
  m.soft_share = static_cast<double>(soft) / static_cast<double>(short_frames);
  m.silent_share = static_cast<double>(silent) / static_cast<double>(short_frames);

  {
    const Spectra spectra = stft_magnitudes(s, kShort, kShortHop);
    const auto& mel = mel_bank();
    const double mean_f = 6000.0;
    double variance = 0.0;
    for (std::size_t k = 0; k < kShortBins; ++k) {
      const double f = kShortBinHz * static_cast<double>(k);
      variance += (f - mean_f) * (f - mean_f);
    }
    double entropy_sum = 0.0;
    std::size_t voiced = 0;
    double tonality = 0.0, mel_level = 0.0, moment = 0.0, bass = 0.0, low_mid = 0.0, mid = 0.0, slope = 0.0;
    std::vector<double> p(kShortBins);
    for (std::size_t f = 0; f < spectra.frames(); ++f) {
      const auto mag = spectra.frame(f);
      double total = 0.0, mag_total = 0.0;
      for (std::size_t k = 0; k < kShortBins; ++k) {
        p[k] = mag[k] * mag[k];
        total += p[k];
        mag_total += mag[k];
      }
      if (total > 1e-20) {
        double h = 0.0;
        for (std::size_t k = 0; k < kShortBins; ++k) {
          const double q = mag[k] / mag_total;
          h -= q * std::log2(q + 1e-30);
        }
        entropy_sum += h;
        ++voiced;
      }
      {
        std::array<double, 25> bands{};
        for (std::size_t k = 0; k < kShortBins; ++k) {
          const double fk = kShortBinHz * static_cast<double>(k);
          for (std::size_t b = 0; b < 25; ++b) {
            if (fk >= kToneEdges[b] && fk < kToneEdges[b + 1]) {
              bands[b] += p[k];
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
        tonality += std::min(10.0 * std::log10(std::exp(log_mean) / mean) / -60.0, 1.0);
      }
      {
        double sum = 0.0;
        for (const MelFilter& filter : mel) {
          if (filter.weights.empty()) {
            sum += -200.0;
            continue;
          }
          double power = 0.0;
          for (std::size_t j = 0; j < filter.weights.size(); ++j) power += filter.weights[j] * p[filter.start + j];
          sum += 20.0 * std::log10(std::max(power, 1e-10));
        }
        mel_level += sum / 6.324555320336759;
      }
      for (std::size_t k = 0; k < kShortBins; ++k) {
        const double fk = kShortBinHz * static_cast<double>(k);
        moment += static_cast<double>(k) * p[k];
        if (fk >= 20.0 && fk <= 150.0) bass += p[k];
        if (fk >= 150.0 && fk <= 800.0) low_mid += p[k];
        if (fk >= 800.0 && fk <= 4000.0) mid += p[k];
        slope += (fk - mean_f) * p[k] / variance;
      }
    }
    const double frames = static_cast<double>(std::max<std::size_t>(spectra.frames(), 1));
    m.spectral_entropy = voiced > 0 ? entropy_sum / static_cast<double>(voiced) : 0.0;
    m.tonality = tonality / frames;
    m.mel_level = mel_level / frames;
    m.bin_moment = moment / frames;
    m.bass_power = bass / frames;
    m.low_mid_power = low_mid / frames;
    m.mid_power = mid / frames;
    m.spectral_slope = slope / frames;
  }

  {
    const std::vector<double> blocks = block_powers(s, 4800);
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

  {
    const Spectra long_spectra = stft_magnitudes(s, 2048, 1024);
    const auto peaky = chroma_frames(long_spectra, true, 5000.0);
    if (!peaky.empty()) {
      double sum = 0.0;
      for (const auto& c : peaky) {
        const double mean = std::accumulate(c.begin(), c.end(), 0.0) / 36.0;
        sum += *std::max_element(c.begin(), c.end()) / mean;
      }
      m.chroma_peakiness = sum / static_cast<double>(peaky.size());
    }
    m.key_clarity = key_clarity(chroma_frames(long_spectra, false, 3500.0));
  }
  return m;
}

Result<std::optional<AxisMeasures>> axis_measures(const DecodedAudio& audio) {
  const std::size_t n = resampled_length(audio.samples.size(), audio.rate);
  if (n == 0) return std::optional<AxisMeasures>{};
  const std::vector<WindowRange> windows = window_plan(n, 0.5);
  const auto buffers = TRY(resample_to_model_rate(audio, windows));
  std::vector<float> joined;
  joined.reserve(windows.size() * kWindowLen);
  for (const auto& b : buffers) joined.insert(joined.end(), b.begin(), b.end());
  return measure_samples(joined);
}

}  // namespace tolvar::core::analysis

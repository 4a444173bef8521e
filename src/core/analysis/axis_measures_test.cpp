#include "core/analysis/axis_measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <numbers>

#include "core/analysis/resample.h"
#include "core/analysis/test_audio.h"

namespace tolvar::core::analysis {
namespace {

TEST(AxisMeasures, SilenceGivesTheFloorValues) {
  const auto m = measure_samples(std::vector<float>(48000, 0.0f)).value();
  const AxisMeasures want{.spectral_entropy = 0.0,
                          .tonality = 0.0,
                          .mel_level = -8000.0 / std::sqrt(40.0),
                          .bin_moment = 0.0,
                          .bass_power = 0.0,
                          .low_mid_power = 0.0,
                          .mid_power = 0.0,
                          .spectral_slope = 0.0,
                          .soft_share = 1.0,
                          .silent_share = 1.0,
                          .level_spread = 0.0,
                          .chroma_peakiness = 0.0,
                          .key_clarity = 0.0,
                          .level_gain = 76.41};
  const auto got = m.values();
  const auto expected = want.values();
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-9) << AXIS_MEASURES[i];
  EXPECT_NEAR(m.mel_level, -1264.9, 0.05);
  EXPECT_FALSE(measure_samples({}));
}

TEST(AxisMeasures, AToneSitsWhereItShould) {
  // A 440 Hz tone: chroma bin 0, most power in the low mids, and tonal.
  const auto m = measure_samples(testing::sine(440.0, 0.3, 24000, 24000 * 3)).value();
  EXPECT_GT(m.low_mid_power, 100.0 * (m.bass_power + m.mid_power));
  EXPECT_GT(m.tonality, 0.5);
  EXPECT_GT(m.chroma_peakiness, 3.0);
  EXPECT_LT(m.spectral_slope, 0.0);
  EXPECT_EQ(m.silent_share, 0.0);
  // Any level is brought to the same weighted 95th percentile first.
  const auto quieter = measure_samples(testing::sine(440.0, 0.03, 24000, 24000 * 3)).value();
  EXPECT_NEAR(quieter.level_gain, m.level_gain + 20.0, 1e-4);
  EXPECT_NEAR(quieter.mel_level, m.mel_level, 1e-3);

  Spectra long_spectra = stft_magnitudes(std::vector<double>(24000, 0.0), 2048, 1024);
  const auto tone = testing::sine(440.0, 0.5, 24000, 24000);
  long_spectra = stft_magnitudes(std::vector<double>(tone.begin(), tone.end()), 2048, 1024);
  const auto chroma = chroma_frames(long_spectra, false, 3500.0);
  ASSERT_FALSE(chroma.empty());
  for (const auto& c : chroma) {
    EXPECT_EQ(c[0], 1.0);
    EXPECT_LT(c[18], 0.1);
  }
}

TEST(AxisMeasures, HelpersFrameAsDescribed) {
  // A short buffer is one zero-extended block; a partial last block is dropped.
  const auto one = block_powers(std::vector<double>(600, 1.0), 1200);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_DOUBLE_EQ(one[0], 0.5);
  EXPECT_EQ(block_powers(std::vector<double>(2500, 1.0), 1200).size(), 2u);

  // The window sums to 2, so a sine on a bin's centre reads its amplitude.
  const std::size_t n = 1024;
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = 0.25 * std::cos(2.0 * std::numbers::pi * 64.0 * i / n);
  const Spectra s = stft_magnitudes(x, n, 512);
  ASSERT_EQ(s.frames(), 1u);
  EXPECT_NEAR(s.frame(0)[64], 0.25, 1e-3);
  EXPECT_EQ(stft_magnitudes(std::vector<double>(3000, 0.0), 1024, 512).frames(), 4u);

  // Under 1200 samples: one 50 ms block and one 1024-sample frame.
  const auto tiny = measure_samples(testing::sine(1000.0, 0.5, 24000, 700)).value();
  EXPECT_TRUE(std::isfinite(tiny.level_gain));
  EXPECT_TRUE(std::isfinite(tiny.spectral_entropy));
}

// The fourteen measures computed a second way, straight from their
// definitions: filters in direct form I, spectra by a plain DFT, every frame
// cut by index from the whole buffer. Slow, and sharing no code with the
// measuring it checks.
std::array<double, 14> reference_measures(const std::vector<float>& input) {
  const std::size_t n = input.size();
  const double pi = std::numbers::pi;
  std::vector<double> x(input.begin(), input.end());

  auto df1 = [](const std::vector<double>& in, const std::array<double, 5>& c) {
    std::vector<double> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      const double x1 = i >= 1 ? in[i - 1] : 0.0, x2 = i >= 2 ? in[i - 2] : 0.0;
      const double y1 = i >= 1 ? out[i - 1] : 0.0, y2 = i >= 2 ? out[i - 2] : 0.0;
      out[i] = c[0] * in[i] + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
    }
    return out;
  };
  auto weighted = df1(df1(df1(x, {1.4882072262438641, -2.2484806333108724, 0.9061921336117813, -1.3917702523418953,
                                  0.5376889788866684}),
                          {0.9901252808218954, -1.9802505616437909, 0.9901252808218954, -1.9802015643872017,
                           0.9802995589003801}),
                      {0.9726138984998437, -1.9452277969996874, 0.9726138984998437, -1.9444776577670932,
                       0.9459779362322812});
  auto block_db = [](const std::vector<double>& v, std::size_t len, std::size_t k, double floor) {
    double sum = 0.0;
    for (std::size_t i = k * len; i < (k + 1) * len; ++i) sum += v[i] * v[i];
    return 10.0 * std::log10(sum / static_cast<double>(len) + floor);
  };
  std::vector<double> levels;
  for (std::size_t k = 0; k < n / 1200; ++k) levels.push_back(block_db(weighted, 1200, k, 1e-10));
  std::sort(levels.begin(), levels.end());
  const double q = 0.95 * static_cast<double>(levels.size() - 1);
  const auto qi = static_cast<std::size_t>(q);
  const double p95 = levels[qi] + (levels[qi + 1] - levels[qi]) * (q - static_cast<double>(qi));
  const double level_gain = -23.59 - p95;
  std::vector<double> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = x[i] * std::pow(10.0, (6.0 + level_gain) / 20.0);

  // |DFT| of the windowed frame starting at `at`.
  auto spectrum = [&](std::size_t at, std::size_t len) {
    std::vector<double> w(len);
    double wsum = 0.0;
    for (std::size_t j = 0; j < len; ++j) {
      const double a = 2.0 * pi * static_cast<double>(j) / static_cast<double>(len - 1);
      w[j] = 0.44959 - 0.49364 * std::cos(a) + 0.05677 * std::cos(2.0 * a);
      wsum += w[j];
    }
    std::vector<double> cosines(len), sines(len);
    for (std::size_t m = 0; m < len; ++m) {
      cosines[m] = std::cos(2.0 * pi * static_cast<double>(m) / static_cast<double>(len));
      sines[m] = std::sin(2.0 * pi * static_cast<double>(m) / static_cast<double>(len));
    }
    std::vector<double> mag(len / 2 + 1);
    for (std::size_t k = 0; k <= len / 2; ++k) {
      double re = 0.0, im = 0.0;
      for (std::size_t j = 0; j < len; ++j) {
        const double v = s[at + j] * w[j] * 2.0 / wsum;
        re += v * cosines[(j * k) % len];
        im -= v * sines[(j * k) % len];
      }
      mag[k] = std::sqrt(re * re + im * im);
    }
    return mag;
  };

  auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
  std::vector<double> edges(42);
  for (std::size_t i = 0; i < 42; ++i) {
    edges[i] = 700.0 * (std::pow(10.0, mel(11000.0) * static_cast<double>(i) / 41.0 / 2595.0) - 1.0);
  }
  edges[0] = 0.0;
  edges[41] = 11000.0;
  const double tone_edges[26] = {0,    50,   100,  150,  200,  300,  400,  510,  630,  770,  920,  1080, 1270,
                                 1480, 1720, 2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000};
  double variance = 0.0;
  for (std::size_t k = 0; k <= 512; ++k) variance += std::pow(23.4375 * static_cast<double>(k) - 6000.0, 2);

  std::array<double, 14> r{};  // in AXIS_MEASURES order
  const std::size_t frames = (n - 1024) / 512 + 1;
  std::size_t voiced = 0, soft = 0, silent = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    double ms = 0.0;
    for (std::size_t i = f * 512; i < f * 512 + 1024; ++i) ms += s[i] * s[i] / 1024.0;
    soft += ms < std::pow(10.0, -1.5) ? 1 : 0;
    silent += ms < 0.001 ? 1 : 0;
    const auto mag = spectrum(f * 512, 1024);
    double total = 0.0, mag_total = 0.0;
    for (double m : mag) total += m * m, mag_total += m;
    if (total > 1e-20) {
      for (double m : mag) r[0] -= m / mag_total * std::log2(m / mag_total + 1e-30);
      ++voiced;
    }
    double bands[25] = {};
    for (std::size_t k = 0; k <= 512; ++k) {
      const double fk = 23.4375 * static_cast<double>(k);
      for (std::size_t b = 0; b < 25; ++b) {
        if (fk >= tone_edges[b] && fk < tone_edges[b + 1]) bands[b] += mag[k] * mag[k];
      }
      r[3] += static_cast<double>(k) * mag[k] * mag[k];
      if (fk >= 20 && fk <= 150) r[4] += mag[k] * mag[k];
      if (fk >= 150 && fk <= 800) r[5] += mag[k] * mag[k];
      if (fk >= 800 && fk <= 4000) r[6] += mag[k] * mag[k];
      r[7] += (fk - 6000.0) * mag[k] * mag[k] / variance;
    }
    double log_sum = 0.0, sum = 0.0;
    for (double b : bands) log_sum += std::log(b + 1e-20), sum += b + 1e-20;
    r[1] += std::min(10.0 * std::log10(std::exp(log_sum / 25.0) / (sum / 25.0)) / -60.0, 1.0);
    for (std::size_t m = 0; m < 40; ++m) {
      std::vector<double> w(513);
      double wsum = 0.0;
      for (std::size_t k = 0; k <= 512; ++k) {
        const double fk = 23.4375 * static_cast<double>(k);
        w[k] = std::max(0.0, std::min((fk - edges[m]) / (edges[m + 1] - edges[m]),
                                      (edges[m + 2] - fk) / (edges[m + 2] - edges[m + 1])));
        wsum += w[k];
      }
      double power = 0.0;
      for (std::size_t k = 0; k <= 512; ++k) power += w[k] / wsum * mag[k] * mag[k];
      r[2] += (wsum > 0.0 ? 20.0 * std::log10(std::max(power, 1e-10)) : -200.0) / std::sqrt(40.0);
    }
  }
  r[0] /= static_cast<double>(voiced);
  for (std::size_t i = 1; i <= 7; ++i) r[i] /= static_cast<double>(frames);
  r[8] = static_cast<double>(soft) / static_cast<double>(frames);
  r[9] = static_cast<double>(silent) / static_cast<double>(frames);

  std::vector<double> spread_levels;
  for (std::size_t k = 0; k < n / 4800; ++k) {
    const double l = block_db(s, 4800, k, 1e-20);
    if (l > -90.0) spread_levels.push_back(l);
  }
  double mean_power = 0.0;
  for (double l : spread_levels) mean_power += std::pow(10.0, l / 10.0) / static_cast<double>(spread_levels.size());
  for (double l : spread_levels) {
    r[10] += std::abs(l - 10.0 * std::log10(mean_power)) / static_cast<double>(spread_levels.size());
  }

  // Chroma of each long frame, with and without whitening.
  auto chroma = [](const std::vector<double>& mag, bool whitening, double fmax) {
    std::vector<std::pair<double, std::size_t>> peaks;
    for (std::size_t k = 4; k < std::min<std::size_t>(1023, static_cast<std::size_t>(fmax / 11.71875) + 1); ++k) {
      if (mag[k] > mag[k - 1] && mag[k] > mag[k + 1] && mag[k] > 1e-5) peaks.push_back({-mag[k], k});
    }
    std::sort(peaks.begin(), peaks.end());  // largest first, then by bin
    peaks.resize(std::min<std::size_t>(peaks.size(), 60));
    std::array<double, 36> c{};
    for (const auto& [neg, k] : peaks) {
      const double a = mag[k - 1], b = mag[k], cc = mag[k + 1];
      const double delta = (a - cc) / (2.0 * (a - 2.0 * b + cc) + 1e-30);
      const double freq = (static_cast<double>(k) + delta) * 11.71875;
      double amp = b - 0.25 * (a - cc) * delta;
      if (whitening) {
        double around = 0.0;
        for (std::size_t j = k - std::min<std::size_t>(k, 7); j <= std::min<std::size_t>(k + 7, 1024); ++j) around += mag[j];
        amp /= around / 15.0 + 1e-12;
      }
      if (freq < 40.0 || freq > fmax) continue;
      for (int h = 1; h <= 8; ++h) {
        double pos = std::fmod(36.0 * std::log2(freq / h / 440.0), 36.0);
        if (pos < 0) pos += 36.0;
        for (int j = 0; j < 36; ++j) {
          const double d = std::min(std::abs(j - pos), 36.0 - std::abs(j - pos));
          if (d <= 1.5) c[static_cast<std::size_t>(j)] += std::pow(std::cos(d * std::numbers::pi / 3.0), 2) * std::pow(0.6, h - 1) * amp * amp;
        }
      }
    }
    return c;
  };
  std::array<double, 36> u{};
  std::size_t peaky = 0, plain = 0;
  for (std::size_t f = 0; f < (n - 2048) / 1024 + 1; ++f) {
    const auto mag = spectrum(f * 1024, 2048);
    auto c = chroma(mag, true, 5000.0);
    double top = *std::max_element(c.begin(), c.end());
    if (top > 0.0) {
      r[11] += top / (std::accumulate(c.begin(), c.end(), 0.0) / 36.0);  // max/mean is scale-free
      ++peaky;
    }
    c = chroma(mag, false, 3500.0);
    top = *std::max_element(c.begin(), c.end());
    if (top > 0.0) {
      for (std::size_t j = 0; j < 36; ++j) u[j] += c[j] / top;
      ++plain;
    }
  }
  r[11] /= static_cast<double>(peaky);
  for (double& v : u) v /= static_cast<double>(plain);
  const double profiles[2][12] = {{6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88},
                                  {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17}};
  auto pearson = [](const std::array<double, 36>& a, const std::array<double, 36>& b) {
    const double ma = std::accumulate(a.begin(), a.end(), 0.0) / 36.0, mb = std::accumulate(b.begin(), b.end(), 0.0) / 36.0;
    double cov = 0.0, va = 0.0, vb = 0.0;
    for (std::size_t j = 0; j < 36; ++j) cov += (a[j] - ma) * (b[j] - mb), va += (a[j] - ma) * (a[j] - ma), vb += (b[j] - mb) * (b[j] - mb);
    return cov / std::sqrt(va * vb);
  };
  r[12] = -1.0;
  for (const auto& profile : profiles) {
    double t[12] = {};
    for (std::size_t a = 0; a < 12; ++a) {
      t[a] += profile[a] * 1.816;
      t[(a + 7) % 12] += 0.36 * profile[a];
    }
    for (std::size_t rot = 0; rot < 36; ++rot) {
      std::array<double, 36> rotated{};
      for (std::size_t j = 0; j < 36; ++j) {
        const std::size_t m = (j + 36 - rot) % 36, i = m / 3;
        rotated[j] = t[i] + (t[(i + 1) % 12] - t[i]) * (static_cast<double>(m) / 3.0 - static_cast<double>(i));
      }
      r[12] = std::max(r[12], pearson(u, rotated));
    }
  }
  r[13] = level_gain;
  return r;
}

// The measures of a song-like signal agree with the computation above.
TEST(AxisMeasures, AgreeWithAnIndependentComputation) {
  const auto samples = testing::song(24000, 3.0, 7);
  const auto got = measure_samples(samples).value().values();
  const auto want = reference_measures(samples);
  for (std::size_t i = 0; i < 14; ++i) {
    EXPECT_NEAR(got[i], want[i], 1e-7 * std::abs(want[i]) + 1e-12) << AXIS_MEASURES[i];
  }
}

// The measures are a stored format: a song-like signal's fourteen values are
// pinned, for a short buffer at 24 kHz and for a minute heard in windows at
// 44.1 kHz (values from the first, whole-buffer form of the computation).
TEST(AxisMeasures, PinnedValuesOfASong) {
  const auto short_song = measure_samples(testing::song(24000, 7.0, 5)).value().values();
  const auto windowed = axis_measures({testing::song(44100, 63.0, 9), 44100}).value()->values();
  const std::array<std::array<double, 2>, 14> pinned = {{
      {4.7910574260355192, 4.4251257119166096},
      {0.4396342003475025, 0.47459594293478202},
      {-812.63575863098106, -840.13251713344187},
      {0.66899823969209515, 0.66732786663923294},
      {0.0027166617104133406, 0.0027364778270010377},
      {0.0588865752904041, 0.057815611324350584},
      {1.644590360478232e-05, 1.150045605812392e-05},
      {-5.7430242050896228e-08, -5.6402414015057715e-08},
      {1, 1},
      {0, 0},
      {0.21162960874636547, 0.23300182928384114},
      {2.4677296584668942, 2.5192199196350602},
      {0.65722580065485037, 0.68475788333702392},
      {-8.6754882462510388, -8.7253930281616974}}};
  for (std::size_t i = 0; i < 14; ++i) {
    EXPECT_NEAR(short_song[i], pinned[i][0], 1e-9 * std::abs(pinned[i][0]) + 1e-18) << AXIS_MEASURES[i];
    EXPECT_NEAR(windowed[i], pinned[i][1], 1e-9 * std::abs(pinned[i][1]) + 1e-18) << AXIS_MEASURES[i];
  }
}

TEST(AxisMeasures, SongsAreHeardInWindowsOfFiveSeconds) {
  const std::uint32_t rate = 44100;
  {
    // 4 s: one window of the whole song.
    const DecodedAudio audio{testing::song(rate, 4.0, 3), rate};
    const auto whole = resample_to_model_rate(audio, window_plan(resampled_length(audio.samples.size(), rate), 0.5));
    ASSERT_EQ(whole->size(), 1u);
    EXPECT_EQ(axis_measures(audio).value()->values(), measure_samples(whole->front())->values());
  }
  {
    // 6 s: ten overlapping windows of 5 s, joined.
    const DecodedAudio audio{testing::song(rate, 6.0, 3), rate};
    const auto plan = window_plan(resampled_length(audio.samples.size(), rate), 0.5);
    ASSERT_EQ(plan.size(), 10u);
    const auto windows = resample_to_model_rate(audio, plan).value();
    std::vector<float> joined;
    for (const auto& w : windows) joined.insert(joined.end(), w.begin(), w.end());
    ASSERT_EQ(joined.size(), 10 * kWindowLen);
    EXPECT_EQ(axis_measures(audio).value()->values(), measure_samples(joined)->values());
  }
  EXPECT_FALSE(axis_measures({{}, rate}).value());
}

}  // namespace
}  // namespace tolvar::core::analysis

#include "core/analysis/axis_measures.h"

#include <gtest/gtest.h>

#include <cmath>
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

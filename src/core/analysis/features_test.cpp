#include "core/analysis/features.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/analysis/test_audio.h"

namespace tolvar::core::analysis {
namespace {

// Short clicks every `period` seconds for `seconds`.
DecodedAudio clicks(double period, double seconds, std::uint32_t rate) {
  DecodedAudio a{std::vector<float>(static_cast<std::size_t>(seconds * rate), 0.0f), rate};
  const auto every = period * rate;
  for (double at = 0.0; at < static_cast<double>(a.samples.size()); at += every) {
    const auto start = static_cast<std::size_t>(at);
    for (std::size_t i = 0; i < rate / 200 && start + i < a.samples.size(); ++i) {
      a.samples[start + i] = 0.8f * std::exp(-static_cast<float>(i) / (rate / 1000.0f)) * ((i % 2) ? 1.0f : -1.0f);
    }
  }
  return a;
}

TEST(SoundFeatures, ClickTracksGiveTheirTempo) {
  struct Case {
    double period;
    std::uint32_t rate;
    double bpm;
  };
  // Faster than about 197 BPM is heard at half speed.
  const Case cases[] = {{0.5, 44100, 120.0}, {0.4, 44100, 150.0}, {0.25, 44100, 120.0}, {0.5, 48000, 120.0},
                        {0.75, 22050, 80.0}};
  for (const Case& c : cases) {
    const auto f = measure_features(clicks(c.period, 30.0, c.rate));
    ASSERT_TRUE(f.tempo) << c.period << " s at " << c.rate;
    // At 22.05 kHz a step is 220 samples, so the lag scale runs 0.2 % fast.
    EXPECT_NEAR(*f.tempo, c.bpm, c.bpm * 0.005) << c.period << " s at " << c.rate;
    EXPECT_TRUE(f.loudness && f.quiet && f.energy);
  }
}

TEST(SoundFeatures, ShortSilentAndRhythmlessSongs) {
  {
    const auto f = measure_features({testing::sine(440.0, 0.5, 44100, 44100 * 3 / 10), 44100});
    EXPECT_FALSE(f.loudness);
    EXPECT_FALSE(f.quiet);
    EXPECT_TRUE(f.energy);
    EXPECT_FALSE(f.tempo);
  }
  {
    const auto f = measure_features({std::vector<float>(44100 * 2, 0.0f), 44100});
    EXPECT_FALSE(f.loudness);
    EXPECT_EQ(f.quiet, 1.0f);
    EXPECT_EQ(f.energy, 0.0f);
    EXPECT_FALSE(f.tempo);
  }
  {
    // Nine seconds: fewer than 1000 envelope steps.
    const auto f = measure_features(clicks(0.5, 9.0, 44100));
    EXPECT_TRUE(f.loudness && f.quiet && f.energy);
    EXPECT_FALSE(f.tempo);
  }
  {
    // Two samples are not even one frame; energy needs two.
    const auto f = measure_features({{0.1f, 0.2f}, 44100});
    EXPECT_FALSE(f.energy);
  }
}

TEST(SoundFeatures, LoudnessIsAGatedMeanAndQuietCountsTheSoftBlocks) {
  const std::uint32_t rate = 48000;
  // 6 s loud then 4 s 30 dB softer: the soft part falls under the relative
  // gate and under the quiet bar.
  auto loud = testing::sine(997.0, 0.5, rate, rate * 6);
  const auto soft = testing::sine(997.0, 0.5 * std::pow(10.0, -30.0 / 20.0), rate, rate * 4);
  loud.insert(loud.end(), soft.begin(), soft.end());
  const auto alone = measure_features({std::vector<float>(loud.begin(), loud.begin() + rate * 6), rate});
  const auto f = measure_features({loud, rate});
  ASSERT_TRUE(f.loudness && alone.loudness);
  // The soft blocks drop out under the relative gate; the three that straddle
  // the change (3/4, 1/2 and 1/4 loud) stay in: 58.5 blocks' power over 60.
  EXPECT_NEAR(*f.loudness, *alone.loudness + 10.0 * std::log10(58.5 / 60.0), 0.01);
  // 97 blocks: 37 wholly soft, 3 straddling the change (still loud enough).
  EXPECT_NEAR(*f.quiet, 37.0 / 97.0, 1e-6);
}

TEST(SoundFeatures, TheSameSongAtAnotherRateReadsTheSame) {
  const auto a = measure_features({testing::song(44100, 12.0, 2), 44100});
  const auto b = measure_features({testing::song(48000, 12.0, 2), 48000});
  EXPECT_NEAR(*a.loudness, *b.loudness, 0.05);
}

}  // namespace
}  // namespace tolvar::core::analysis

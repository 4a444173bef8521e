#include "core/analysis/resample.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/analysis/test_audio.h"

namespace tolvar::core::analysis {
namespace {

DecodedAudio mono(std::vector<float> samples, std::uint32_t rate) { return {std::move(samples), rate}; }

TEST(ListeningWindows, CountFollowsLengthAndCoverage) {
  struct Case {
    std::size_t len24;
    double coverage;
    std::size_t count;
  };
  const Case cases[] = {
      {120000, 0.5, 1},  {1000, 1.0, 1},      {120001, 0.5, 10},    {4'320'000, 0.25, 10},
      {4'320'000, 0.5, 18}, {4'320'000, 7.0, 36}, {4'320'000, -1.0, 10}, {5'760'000, 0.35, 17},
      // Capped at an hour of listening, however long the song says it is.
      {172'800'000, 0.5, 720}, {172'800'000, 1.0, 720}, {86'400'000'000, 0.5, 720}, {SIZE_MAX, 1.0, 720},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listen_window_count(c.len24, c.coverage), c.count) << c.len24 << " @ " << c.coverage;
  }
}

// A rate below the floor is refused before any window is converted, so a
// header's 1 Hz can't turn a few samples into hours of resampling.
TEST(Resampling, RefusesRatesBelowTheFloor) {
  const DecodedAudio audio = mono(std::vector<float>(10000, 0.1f), 1);
  const auto plan = window_plan(resampled_length(audio.samples.size(), audio.rate), 1.0);
  EXPECT_EQ(plan.size(), kMaxWindows);
  auto r = resample_to_model_rate(audio, plan);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "sample rate of 1 Hz is below the 1000 Hz that can be analysed");
  EXPECT_TRUE(resample_to_model_rate(mono(std::vector<float>(1000, 0.1f), 1000), {{{0, 24000}}}));
}

TEST(ListeningWindows, SpreadEvenlyAndClampedToTheSong) {
  const auto ranges = window_ranges(10, 4'320'000, kWindowLen);
  ASSERT_EQ(ranges.size(), 10u);
  EXPECT_EQ(ranges.front(), (WindowRange{156'000, kWindowLen}));
  EXPECT_EQ(ranges.back(), (WindowRange{4'044'000, kWindowLen}));

  // Shorter than ten windows: they overlap and stay inside the song.
  for (const WindowRange& r : window_ranges(10, 144'000, kWindowLen)) {
    EXPECT_LE(r.start + r.len, 144'000u);
  }
  EXPECT_EQ(window_plan(120000, 0.5), (std::vector<WindowRange>{{0, 120000}}));
  const auto just_over = window_plan(120001, 0.5);
  EXPECT_EQ(just_over.size(), 10u);
  for (const WindowRange& r : just_over) EXPECT_EQ(r.len, kWindowLen);
}

TEST(Resampling, AtTheModelRateWindowsAreCopies) {
  std::vector<float> s(300000);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(i % 1000) / 1000.0f;
  const std::vector<WindowRange> ranges = {{0, 10}, {299990, 10}, {12345, 120000}};
  auto out = resample_to_model_rate(mono(s, 24000), ranges).value();
  ASSERT_EQ(out.size(), 3u);
  for (std::size_t w = 0; w < ranges.size(); ++w) {
    ASSERT_EQ(out[w].size(), ranges[w].len);
    for (std::size_t i = 0; i < ranges[w].len; ++i) ASSERT_EQ(out[w][i], s[ranges[w].start + i]);
  }
}

TEST(Resampling, ConverterGivesTheCeilingOfTheScaledLength) {
  for (std::uint32_t rate : {44100u, 48000u, 22050u, 32000u, 96000u, 8000u, 44101u}) {
    auto converter = SincResampler::create(rate, kModelRate).value();
    for (std::size_t n : {0, 1, 2, 146, 147, 148, 4095, 4096, 10007}) {
      const auto out = converter.process(std::vector<float>(n, 0.1f));
      const std::size_t want = (n * converter.up() + converter.down() - 1) / converter.down();
      EXPECT_EQ(out.size(), want) << rate << " Hz, " << n << " samples";
      EXPECT_EQ(out.size(), resampled_length(n, rate)) << rate << " Hz, " << n << " samples";
    }
  }
}

TEST(Resampling, WindowsAreExactlyLongEvenAtTheVeryEnd) {
  const std::uint32_t rate = 44100;
  const std::size_t n = 44100 * 12 + 77;
  const auto audio = mono(testing::sine(440.0, 0.5, rate, n), rate);
  const std::size_t d = resampled_length(n, rate);
  const std::vector<WindowRange> ranges = {{0, kWindowLen}, {d - kWindowLen, kWindowLen}, {d - 1, 1}};
  auto out = resample_to_model_rate(audio, ranges).value();
  ASSERT_EQ(out.size(), 3u);
  for (std::size_t w = 0; w < 3; ++w) EXPECT_EQ(out[w].size(), ranges[w].len);

  auto past = resample_to_model_rate(audio, std::vector<WindowRange>{{0, 10}, {d - 5, 6}});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().text(), "range " + std::to_string(d - 5) + "+6 past the resampled length " + std::to_string(d));
}

// Output sample j lies at input time j·rate/24000: a sine resampled anywhere in
// the song matches the same sine computed at the model rate.
TEST(Resampling, AlignsWithTheAnalyticSine) {
  for (std::uint32_t rate : {44100u, 48000u, 22050u, 16000u}) {
    const double freq = 1000.0;
    const std::size_t n = rate * 20;
    const auto audio = mono(testing::sine(freq, 0.8, rate, n), rate);
    const std::vector<WindowRange> ranges = {{0, kWindowLen}, {200'000, kWindowLen}, {resampled_length(n, rate) - kWindowLen, kWindowLen}};
    auto out = resample_to_model_rate(audio, ranges).value();
    for (std::size_t w = 0; w < ranges.size(); ++w) {
      double worst = 0.0;
      // The song's own edges start and stop abruptly; judge away from them.
      for (std::size_t i = 0; i < kWindowLen; ++i) {
        const std::size_t at = ranges[w].start + i;
        if (at < 600 || at + 600 > resampled_length(n, rate)) continue;
        const double want = 0.8 * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(at) / kModelRate);
        worst = std::max(worst, std::abs(out[w][i] - want));
      }
      EXPECT_LT(worst, 2e-5) << rate << " Hz, window " << w;
    }
  }
}

// A tone above the new Nyquist frequency must not fold back into the band.
// The figure was measured once for this filter (−142.1 dB at 44.1 kHz) and is
// pinned here.
TEST(Resampling, StopBandIsDeep) {
  const std::uint32_t rate = 44100;
  const std::size_t n = rate * 4;
  auto converter = SincResampler::create(rate, kModelRate).value();
  double worst_db = -1000.0;
  for (double freq : {13000.0, 14000.0, 16000.0, 19000.0, 21000.0}) {
    const auto out = converter.process(testing::sine(freq, 1.0, rate, n));
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 2000; i + 2000 < out.size(); ++i, ++count) sum += static_cast<double>(out[i]) * out[i];
    const double rms = std::sqrt(sum / static_cast<double>(count));
    worst_db = std::max(worst_db, 20.0 * std::log10(rms / std::sqrt(0.5) + 1e-30));
  }
  EXPECT_LT(worst_db, -140.0);
}

}  // namespace
}  // namespace tolvar::core::analysis

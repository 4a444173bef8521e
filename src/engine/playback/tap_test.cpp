#include "engine/playback/tap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvar::engine::playback {
namespace {

constexpr float kFrame = 1.0f / 60.0f;

void push_sine(SignalTap& tap, double freq, double amplitude, std::uint32_t rate, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) {
    const auto x = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * i / rate));
    tap.push(x, x, x);
  }
}

void push_silence(SignalTap& tap, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) tap.push(0.0f, 0.0f, 0.0f);
}

std::size_t loudest_band(const BandAnalyser& a) {
  return static_cast<std::size_t>(std::ranges::max_element(a.bands) - a.bands.begin());
}

TEST(SignalTapRings, KeepTheNewestFramesAtTheirIndex) {
  SignalTap tap;
  EXPECT_EQ(tap.sample_rate(), 44100u);
  EXPECT_FALSE(tap.wanted());
  for (int i = 0; i < 70000; ++i) tap.push(static_cast<float>(i), static_cast<float>(-i), 0.5f);
  EXPECT_EQ(tap.written(), 70000u);
  EXPECT_EQ(tap.mono_at(69999), 69999.0f);
  EXPECT_EQ(tap.left_at(69999), -69999.0f);
  EXPECT_EQ(tap.mono_at(69999 - 8192), 69999.0f);  // the mono ring is the short one
  EXPECT_EQ(tap.left_at(69999 - 65536), -69999.0f);
}

TEST(TapBands, AKiloHertzSineLandsInItsBandAndTheWaveStartsAtAnUpwardCrossing) {
  SignalTap tap;
  push_sine(tap, 1000.0, 0.1, 44100, 5000);
  BandAnalyser a;
  for (int i = 0; i < 30; ++i) a.tap_bands(tap, true, kFrame);
  // Band i spans 40·400^(i/48) to 40·400^((i+1)/48) Hz: 1 kHz is in band 25.
  EXPECT_EQ(loudest_band(a), 25u);
  EXPECT_GT(a.bands[25], 0.5f);
  EXPECT_LT(a.bands[40], 0.2f);
  EXPECT_GT(a.mid, a.bass);
  EXPECT_GE(a.wave[0], 0.0f);
  EXPECT_LT(a.wave[0], 0.02f);
  EXPECT_GT(a.wave[1], a.wave[0]);
}

TEST(TapBands, EverythingFadesWhenTheTapIsNotFresh) {
  SignalTap tap;
  push_sine(tap, 80.0, 0.5, 44100, 4096);
  BandAnalyser a;
  for (int i = 0; i < 20; ++i) a.tap_bands(tap, true, kFrame);
  const float bass = a.bass, wave = *std::ranges::max_element(a.wave);
  ASSERT_GT(bass, 0.3f);
  for (int i = 0; i < 120; ++i) a.tap_bands(tap, false, kFrame);
  EXPECT_LT(a.bass, bass * 0.01f);
  EXPECT_LT(*std::ranges::max_element(a.wave), wave * 0.01f);
  EXPECT_TRUE(std::ranges::all_of(a.onset, [](float o) { return o == 0.0f; }));
}

TEST(TapBands, BelowEightKiloHertzTheBinsAreThoseOfEightKiloHertz) {
  const auto bands_at = [](std::uint32_t rate) {
    SignalTap tap;
    tap.set_sample_rate(rate);
    push_sine(tap, 300.0, 0.2, 8000, 4096);
    BandAnalyser a;
    for (int i = 0; i < 5; ++i) a.tap_bands(tap, true, kFrame);
    return a.bands;
  };
  EXPECT_EQ(bands_at(4000), bands_at(8000));
  EXPECT_NE(bands_at(16000), bands_at(8000));
}

TEST(TapBands, ABeatWaitsOutItsRefractoryTime) {
  SignalTap tap;
  BandAnalyser a;
  const float dt = 0.05f;
  const auto silence = [&] {
    push_silence(tap, 2048);
    a.tap_bands(tap, true, dt);
  };
  const auto burst = [&] {
    a.peaks.fill(0.0f);  // a fresh surge, whatever came before
    a.onset_avg.fill(0.0f);
    push_sine(tap, 60.0, 0.8, 44100, 2048);
    a.tap_bands(tap, true, dt);
  };
  silence();
  burst();
  ASSERT_GE(a.onset[0], 0.35f);
  EXPECT_FLOAT_EQ(a.beat_age[0], dt);  // fired, then aged by this frame
  EXPECT_EQ(a.beat_strength[0], a.onset[0]);
  EXPECT_FLOAT_EQ(a.beat_age[1], 99.0f);

  silence();  // re-arms, 0.1 s after the beat
  burst();    // 0.1 s: too soon
  EXPECT_GE(a.onset[0], 0.35f);
  EXPECT_FLOAT_EQ(a.beat_age[1], 99.0f);
  EXPECT_FLOAT_EQ(a.beat_age[0], 3 * dt);

  burst();  // 0.15 s but the onset never fell: no beat
  EXPECT_FLOAT_EQ(a.beat_age[1], 99.0f);

  silence();
  burst();  // re-armed and far enough: a second beat
  EXPECT_FLOAT_EQ(a.beat_age[0], dt);
  EXPECT_NEAR(a.beat_age[1], 6 * dt, 1e-5);
}

TEST(TapBands, BeatAgesStopAtNinetyNine) {
  SignalTap tap;
  BandAnalyser a;
  for (int i = 0; i < 1100; ++i) a.tap_bands(tap, true, 0.1f);
  EXPECT_TRUE(std::ranges::all_of(a.beat_age, [](float age) { return age == 99.0f; }));
}

}  // namespace
}  // namespace tolvar::engine::playback

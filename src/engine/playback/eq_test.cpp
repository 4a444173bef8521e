#include "engine/playback/eq.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/playback/playback_test_support.h"

namespace tolvar::engine::playback {
namespace {

using json = nlohmann::json;
using ::testing::ElementsAreArray;

class Equaliser : public testing_support::WithDataFolder {};

TEST(EqRounding, HalvesAwayFromZeroThenClamps) {
  const struct {
    float in, out;
  } cases[] = {{2.26f, 2.5f}, {2.24f, 2.0f}, {-13.0f, -12.0f}, {0.25f, 0.5f},    {-0.25f, -0.5f},
               {0.74f, 0.5f}, {0.75f, 1.0f}, {12.4f, 12.0f},   {-12.2f, -12.0f}, {NAN, 0.0f}, {INFINITY, 12.0f}};
  for (const auto& c : cases) EXPECT_EQ(round_eq_db(c.in), c.out) << c.in;
}

TEST_F(Equaliser, SettersRoundSwitchOnAndSave) {
  EqSettings eq;
  const auto before = eq.version();
  eq.set_band(3, 2.26f);
  EXPECT_EQ(eq.gain(3), 2.5f);
  EXPECT_TRUE(eq.on());
  EXPECT_GT(eq.version(), before);
  EXPECT_EQ(view_json()["eq"], (json{{"on", true}, {"gains", {0, 0, 0, 2.5, 0, 0, 0, 0, 0, 0}}, {"preamp", 0}}));

  eq.set_on(false);
  eq.set_band(12, 5.0f);  // no such band: only switches on
  EXPECT_TRUE(eq.on());
  EXPECT_THAT(eq.gains(), ElementsAreArray({0.f, 0.f, 0.f, 2.5f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f}));

  eq.set_preamp(-13.0f);
  EXPECT_EQ(eq.preamp(), -12.0f);
  EXPECT_EQ(view_json()["eq"]["preamp"], -12);

  eq.reset();
  EXPECT_FALSE(eq.on());
  EXPECT_EQ(view_json()["eq"], (json{{"on", false}, {"gains", std::vector<float>(10, 0.0f)}, {"preamp", 0}}));
}

TEST_F(Equaliser, PresetsSwitchOnOrOffAndKeepThePreamp) {
  EqSettings eq;
  eq.set_preamp(3.0f);
  const struct {
    std::size_t index;
    bool applied, on;
  } cases[] = {{1, true, true}, {0, true, false}, {3, true, true}, {2, true, true}, {4, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(eq.apply_preset(c.index), c.applied);
    EXPECT_EQ(eq.on(), c.on);
    EXPECT_EQ(eq.preamp(), 3.0f);
  }
  EXPECT_THAT(eq.gains(), ElementsAreArray(kEqPresets[2].gains));
  EXPECT_EQ(view_json()["eq"]["gains"][5], 3);
}

TEST(EqPresets, MatchWithinAHundredthOfTheirGains) {
  using G = std::vector<float>;
  const struct {
    G gains;
    std::optional<std::size_t> preset;
  } cases[] = {
      {G(10, 0.0f), 0},
      {G(10, 0.04f), 0},
      {{6, 5, 4, 2, 0.5f, 0, 0, 0, 0, 0.04f}, 1},
      {{6, 5, 4, 2, 0.56f, 0, 0, 0, 0, 0}, std::nullopt},
      {{-2, -1.5f, -1, 0, 1.5f, 3, 3, 2, 0.5f, 0}, 2},
      {{-4, -3, -1.5f, 0, 0.5f, 1, 1, 0.5f, -0.5f, -1.5f}, 3},
      {{6, 5, 4, 2, 0.5f, 0, 0, 0, 0}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(matching_preset(c.gains), c.preset);
}

TEST_F(Equaliser, LoadsViewJsonClampingButNotRounding) {
  const struct {
    json eq;
    std::array<float, 3> first_gains;
    float preamp;
    bool on;
  } cases[] = {
      {json(), {0, 0, 0}, 0, false},
      {json{{"on", true}, {"gains", {5.3, 20, -20}}, {"preamp", 2.2}}, {5.3f, 12, -12}, 2.2f, true},
      {json{{"on", "true"}, {"gains", {1, "x", 2}}, {"preamp", "3"}}, {0, 0, 0}, 0, false},
      {json{{"on", true}, {"gains", {1.5}}, {"preamp", 40}}, {1.5f, 0, 0}, 12, true},
      {json{{"on", false}, {"gains", {1e300, -1e300}}, {"preamp", -1e300}}, {12, -12, 0}, -12, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.eq.dump());
    EqSettings eq;
    eq.load(c.eq);
    EXPECT_EQ(eq.gain(0), c.first_gains[0]);
    EXPECT_EQ(eq.gain(1), c.first_gains[1]);
    EXPECT_EQ(eq.gain(2), c.first_gains[2]);
    EXPECT_EQ(eq.preamp(), c.preamp);
    EXPECT_EQ(eq.on(), c.on);
  }
}

// The Cookbook's formulas, worked in double precision from the centre itself.
std::array<double, 5> cookbook(std::size_t band, double gain_db, double rate) {
  const double f = kEqBandTable[band].centre;
  const double A = std::pow(10.0, gain_db / 40.0);
  const double w0 = 2.0 * std::numbers::pi * f / rate;
  const double c = std::cos(w0), s = std::sin(w0);
  double b0, b1, b2, a0, a1, a2;
  if (band == 0 || band == 9) {
    const double alpha = s / 2.0 * std::sqrt((A + 1.0 / A) * (1.0 / 1.0 - 1.0) + 2.0);
    const double k = 2.0 * std::sqrt(A) * alpha;
    const double sign = band == 0 ? 1.0 : -1.0;
    b0 = A * ((A + 1) - sign * (A - 1) * c + k);
    b1 = sign * 2 * A * ((A - 1) - sign * (A + 1) * c);
    b2 = A * ((A + 1) - sign * (A - 1) * c - k);
    a0 = (A + 1) + sign * (A - 1) * c + k;
    a1 = -sign * 2 * ((A - 1) + sign * (A + 1) * c);
    a2 = (A + 1) + sign * (A - 1) * c - k;
  } else {
    const double alpha = s / (2.0 * 1.1);
    b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A;
    a0 = 1 + alpha / A, a1 = -2 * c, a2 = 1 - alpha / A;
  }
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

TEST(EqDesign, SectionsFollowTheCookbook) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (std::size_t band = 0; band < kEqBands; ++band) {
      for (float gain : {-12.0f, -3.5f, 6.0f, 12.0f}) {
        SCOPED_TRACE(::testing::Message() << rate << " Hz, band " << band << ", " << gain << " dB");
        const EqSection s = eq_section(band, gain, static_cast<std::uint32_t>(rate));
        const auto want = cookbook(band, gain, rate);
        const float got[5] = {s.b0, s.b1, s.b2, s.a1, s.a2};
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(got[i], want[i], 2e-5 * std::max(1.0, std::fabs(want[i]))) << i;
      }
    }
  }
}

TEST(EqDesign, TheTopBandIsTheIdentityAboveTheRatesLimit) {
  const EqSection identity{};
  const EqSection at32k = eq_section(9, 6.0f, 32000);
  EXPECT_EQ(std::tie(at32k.b0, at32k.b1, at32k.b2, at32k.a1, at32k.a2),
            std::tie(identity.b0, identity.b1, identity.b2, identity.a1, identity.a2));
  EXPECT_NE(eq_section(9, 6.0f, 44100).b0, 1.0f);
  EXPECT_EQ(eq_section(4, 0.005f, 44100).b0, 1.0f);  // under a hundredth of a dB
}

// The level in dB of a sine run through the filter, after it settles.
double sine_level_db(EqFilter& filter, double freq, std::uint32_t rate) {
  filter.prepare(rate, 1);
  const std::size_t n = rate;  // one second
  double sum = 0.0, ref = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * freq * i / rate));
    const float y = filter.active() ? filter.process(x, 0) : x;
    if (i >= n / 2) {
      sum += static_cast<double>(y) * y;
      ref += static_cast<double>(x) * x;
    }
  }
  return 10.0 * std::log10(sum / ref);
}

TEST(EqFilterStage, APeakingBoostIsTakenByThePreamp) {
  auto settings = std::make_shared<EqSettings>();
  settings->load(json{{"on", true}, {"gains", {0, 0, 0, 0, 0, 6, 0, 0, 0, 0}}});
  EqFilter filter(settings, 2);
  filter.prepare(44100, 1);
  EXPECT_NEAR(filter.preamp_factor(), std::pow(10.0, -6.0 / 20.0), 1e-6);
  EXPECT_NEAR(sine_level_db(filter, 1000.0, 44100), 0.0, 0.1);
  EXPECT_NEAR(sine_level_db(filter, 4000.0, 44100), -6.0, 0.6);
  EXPECT_NEAR(sine_level_db(filter, 250.0, 44100), -6.0, 0.6);
}

TEST(EqFilterStage, OnWithNothingSetLeavesSamplesUntouched) {
  auto settings = std::make_shared<EqSettings>();
  settings->load(json{{"on", true}, {"gains", std::vector<float>(10, 0.005f)}});
  EqFilter filter(settings, 2);
  filter.prepare(44100, 2);
  EXPECT_FALSE(filter.active());
}

TEST(EqFilterStage, ANewChannelCountSilencesTheMemoryAndASliderMoveDoesNot) {
  auto settings = std::make_shared<EqSettings>();
  settings->load(json{{"on", true}, {"gains", {0, 0, 0, 0, 0, 6, 0, 0, 0, 0}}});
  const auto ringing_after = [&](auto change) {
    EqFilter filter(settings, 2);
    filter.prepare(44100, 2);
    (void)filter.process(1.0f, 0);
    change(filter);
    return filter.process(0.0f, 0);
  };
  EXPECT_EQ(ringing_after([](EqFilter& f) { f.prepare(44100, 1); }), 0.0f);
  EXPECT_EQ(ringing_after([](EqFilter& f) { f.prepare(48000, 2); }), 0.0f);
  EXPECT_NE(ringing_after([&](EqFilter& f) {
              settings->load(json{{"on", true}, {"gains", {0, 0, 0, 0, 0, 7, 0, 0, 0, 0}}});
              f.prepare(44100, 2);
            }),
            0.0f);
}

}  // namespace
}  // namespace tolvar::engine::playback

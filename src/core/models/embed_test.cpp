#include "core/models/embed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "core/analysis/resample.h"
#include "core/models/test_onnx.h"
#include "core/testing/temp_dir.h"

namespace tolvar::core::models {
namespace {

using analysis::DecodedAudio;

// A ramp, so that every window has its own content.
DecodedAudio ramp(std::uint32_t rate, double seconds) {
  DecodedAudio a;
  a.rate = rate;
  a.samples.resize(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < a.samples.size(); ++i) a.samples[i] = static_cast<float>(i % 48000) / 48000.0f;
  return a;
}

TEST(DecodeForModel, WindowsAndCoverage) {
  struct Case {
    std::uint32_t rate;
    double seconds;
    double share;
    std::size_t windows;
    std::size_t window_len;
    double coverage;
  };
  const Case cases[] = {
      {24000, 4.0, 0.25, 1, 96000, 1.0},                      // shorter than a window: heard whole
      {24000, 5.0, 0.25, 1, 120000, 1.0},                     // exactly one window
      {24000, 180.0, 0.25, 10, 120000, 1200000.0 / 4320000},  // the minimum of 10, not 9
      {24000, 180.0, 0.5, 18, 120000, 0.5},
      {24000, 180.0, 0.0, 10, 120000, 1200000.0 / 4320000},   // no share: the fewest windows
      {24000, 30.0, 0.5, 10, 120000, 1.0},                    // ten windows overlap a short song
      {44100, 60.0, 0.5, 10, 120000, 1200000.0 / 1440000},    // resampled to the model rate
  };
  for (const Case& c : cases) {
    const auto audio = ramp(c.rate, c.seconds);
    auto w = decode_for_model(audio, c.share);
    ASSERT_TRUE(w) << w.error().chain();
    EXPECT_EQ(w->windows.size(), c.windows) << c.seconds << " s at " << c.share;
    for (const auto& window : w->windows) EXPECT_EQ(window.size(), c.window_len);
    EXPECT_NEAR(w->coverage, c.coverage, 1e-12) << c.seconds << " s at " << c.share;
  }
}

// The decoder's rate floor holds here too (the window cap is the plan's).
TEST(DecodeForModel, RefusesRatesBelowTheFloor) {
  for (std::uint32_t rate : {1u, 999u}) {
    auto w = decode_for_model({std::vector<float>(5000, 0.1f), rate}, 1.0);
    ASSERT_FALSE(w) << rate;
    EXPECT_EQ(w.error().text(),
              "sample rate of " + std::to_string(rate) + " Hz is below the 1000 Hz that can be analysed");
  }
  EXPECT_TRUE(decode_for_model({std::vector<float>(5000, 0.1f), 1000}, 1.0));
}

TEST(DecodeForModel, WindowsAreThePlannedStretchesOfTheSong) {
  const auto audio = ramp(24000, 180.0);
  auto w = decode_for_model(audio, 0.5);
  ASSERT_TRUE(w) << w.error().chain();
  const auto plan = analysis::window_plan(audio.samples.size(), 0.5);
  ASSERT_EQ(plan.size(), w->windows.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(w->windows[i].front(), audio.samples[plan[i].start]) << i;
    EXPECT_EQ(w->windows[i].back(), audio.samples[plan[i].start + plan[i].len - 1]) << i;
  }
}

float mean_of(std::span<const float> s) {
  return static_cast<float>(std::accumulate(s.begin(), s.end(), 0.0) / static_cast<double>(s.size()));
}

class EmbedTest : public ::testing::Test {
 protected:
  std::optional<AudioSession> session(const testing::LayersModel& m = {}) {
    const auto path = dir_ / ("model-" + std::to_string(++models_) + ".onnx");
    testing::write_layers_model(path, m);
    auto env = ort_environment();
    if (!env) ADD_FAILURE() << env.error().chain();
    base::MapEnv vars;
    auto s = build_audio_session(*env, path, {.threads = 1, .thread_manager = true}, vars);
    if (!s) {
      ADD_FAILURE() << s.error().chain();
      return std::nullopt;
    }
    return std::move(*s);
  }

  tolvar::testing::TempDir dir_;
  int models_ = 0;
};

TEST_F(EmbedTest, WindowVectorIsTheSeventhBlock) {
  auto s = session({.blocks = 13});
  ASSERT_TRUE(s);
  // A short window goes in at its own length, shape [1, n].
  std::vector<float> window(50000);
  for (std::size_t i = 0; i < window.size(); ++i) window[i] = std::sin(static_cast<float>(i) * 0.01f);
  auto vec = embed_window(*s, window);
  ASSERT_TRUE(vec) << vec.error().chain();
  const float m = mean_of(window);
  for (std::size_t j = 0; j < kAudioVecLen; ++j) {
    ASSERT_NEAR((*vec)[j], testing::layers_value(4608 + j, m), 1e-4) << j;
  }
}

TEST_F(EmbedTest, OutputOfAnotherShapeOrTypeFails) {
  std::vector<float> window(1000, 0.1f);
  {
    auto s = session({.blocks = 13, .width = 512});
    ASSERT_TRUE(s);
    auto vec = embed_window(*s, window);
    ASSERT_FALSE(vec);
    EXPECT_EQ(vec.error().text(), "unexpected output shape [1, 13, 512]");
  }
  {
    auto s = session({.blocks = 6});  // 4608 values: one block short of the seventh
    ASSERT_TRUE(s);
    auto vec = embed_window(*s, window);
    ASSERT_FALSE(vec);
    EXPECT_EQ(vec.error().text(), "unexpected output shape [1, 6, 768]");
  }
  {
    auto s = session({.blocks = 7});  // exactly enough
    ASSERT_TRUE(s);
    EXPECT_TRUE(embed_window(*s, window));
  }
  {
    auto s = session({.blocks = 13, .int64_output = true});
    ASSERT_TRUE(s);
    auto vec = embed_window(*s, window);
    ASSERT_FALSE(vec);
    EXPECT_EQ(vec.error().text().find("unexpected output shape"), std::string::npos) << vec.error().text();
  }
}

TEST_F(EmbedTest, MeanOverWindows) {
  auto s = session();
  ASSERT_TRUE(s);
  const std::vector<std::vector<float>> windows = {std::vector<float>(1200, 0.5f), std::vector<float>(800, -0.25f),
                                                   std::vector<float>(120000, 0.125f)};
  auto vec = collect_embed_inputs(*s, windows);
  ASSERT_TRUE(vec) << vec.error().chain();
  for (std::size_t j = 0; j < kAudioVecLen; ++j) {
    float want = 0.0f;
    for (const auto& w : windows) want += testing::layers_value(4608 + j, mean_of(w));
    ASSERT_NEAR((*vec)[j], want / 3.0f, 1e-4) << j;
  }
}

TEST_F(EmbedTest, OneFailedWindowFailsTheSong) {
  auto s = session({.group = 4});
  ASSERT_TRUE(s);
  std::vector<std::vector<float>> windows(10, std::vector<float>(400, 0.2f));
  windows[4].resize(399);  // the fifth can't be cut into rows of four
  auto vec = collect_embed_inputs(*s, windows);
  ASSERT_FALSE(vec);
  EXPECT_FALSE(vec.error().text().empty());

  windows[4].resize(400);
  EXPECT_TRUE(collect_embed_inputs(*s, windows));
  EXPECT_FALSE(collect_embed_inputs(*s, {}));
}

}  // namespace
}  // namespace tolvar::core::models

#include "base/json_number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

namespace tolvar::base {
namespace {

TEST(JsonNumber, ShortestTextAndNullForNonFinite) {
  struct Case {
    float f;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},
      {1.0f, "1"},
      {-2.5f, "-2.5"},
      {0.0f, "0"},
      {1e-7f, "1e-07"},
      {16777216.0f, "16777216"},
      {3.4028235e38f, "3.4028235e+38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_f32_text(c.f), c.text) << c.text;
    // Through nlohmann the same number comes out (nlohmann adds ".0" to
    // whole numbers, which reads the same).
    const std::string via = json_f32(c.f).dump();
    EXPECT_EQ(via == "null", std::string(c.text) == "null") << c.text;
    if (via != "null") {
      EXPECT_EQ(std::strtod(via.c_str(), nullptr), std::strtod(c.text, nullptr)) << via;
    }
    EXPECT_EQ(ordered_json_f32(c.f).dump(), via) << c.text;
  }
  EXPECT_EQ(json_f64_text(0.1), "0.1");
  EXPECT_EQ(json_f64_text(std::nan("")), "null");
  EXPECT_EQ(json_f64(-std::numeric_limits<double>::infinity()).dump(), "null");
  EXPECT_EQ(json_f64(1.0 / 3.0).dump(), "0.3333333333333333");
  // A float is not widened first.
  EXPECT_EQ(json_f32(0.1f).dump(), "0.1");
}

TEST(JsonNumber, EveryWrittenFloatReadsBackToItself) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  int checked = 0;
  while (checked < 20000) {
    std::uint32_t b = bits(rng);
    float f;
    std::memcpy(&f, &b, sizeof f);
    if (!std::isfinite(f)) continue;
    ++checked;
    const std::string text = json_f32(f).dump();
    float back = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    ASSERT_EQ(back, f) << text;
    const std::string own = json_f32_text(f);
    auto [end2, ec2] = std::from_chars(own.data(), own.data() + own.size(), back);
    ASSERT_EQ(ec2, std::errc()) << own;
    ASSERT_EQ(back, f) << own;
  }
}

}  // namespace
}  // namespace tolvar::base

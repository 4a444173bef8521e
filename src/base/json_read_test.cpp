#include "base/json_read.h"

#include <string>

#include <gtest/gtest.h>

namespace tolvar::base {
namespace {

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonRead, RefusesWhatIsTooDeepTooLargeOrMalformed) {
  struct Case {
    std::string text;
    JsonLimits limits;
    std::optional<JsonReadError> error;
  } cases[] = {
      {R"({"a":[1,{"b":2}]})", {}, std::nullopt},
      {nested(256), {}, std::nullopt},
      {nested(257), {}, JsonReadError::TooDeep},
      // 100,000 levels in 200 KB: refused before anything is built.
      {nested(100000), {}, JsonReadError::TooDeep},
      // Brackets inside strings, escaped quotes included, don't count.
      {R"(["[[[[\"[[[[", "{{{{"])", {.max_bytes = 100, .max_depth = 2}, std::nullopt},
      {R"({"a":1})", {.max_bytes = 6, .max_depth = 8}, JsonReadError::TooLarge},
      {R"({"a":)", {}, JsonReadError::Malformed},
      {"\"\xff\xfe\"", {}, JsonReadError::Malformed},
      {"", {}, JsonReadError::Malformed},
  };
  for (const auto& c : cases) {
    auto parsed = read_json(c.text, c.limits);
    if (!c.error) {
      EXPECT_TRUE(parsed.has_value()) << c.text.substr(0, 40) << ": " << parsed.error().text();
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text.substr(0, 40);
      EXPECT_EQ(parsed.error().kind(), ErrorKind::of(*c.error)) << parsed.error().text();
    }
  }
}

TEST(JsonRead, OrderedKeepsKeyOrder) {
  auto parsed = read_ordered_json(R"({"z":1,"a":2})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->dump(), R"({"z":1,"a":2})");
}

}  // namespace
}  // namespace tolvar::base

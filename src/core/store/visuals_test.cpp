#include "core/store/visuals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

VisualSlot slot(std::string name) { return VisualSlot{std::move(name), "CAA", std::nullopt, std::nullopt, 0, 0, {}, 0}; }

class AlbumVisuals : public testing::StoreTest {
 protected:
  AlbumVisuals() : use_(clock_) { at(1000); }
  void at(std::int64_t seconds) { clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(seconds))); }

  base::FakeClock clock_;
  base::ScopedClock use_;
};

TEST_F(AlbumVisuals, LookSizeLimitIsInclusive) {
  // {"v":1,"p":"xxx…"} padded to the byte.
  auto look_of = [](std::size_t bytes) { return R"({"v":1,"p":")" + std::string(bytes - 14, 'x') + R"("})"; };
  ASSERT_EQ(look_of(kMaxLookBytes).size(), kMaxLookBytes);
  EXPECT_TRUE(store().set_album_look("k", look_of(kMaxLookBytes), false));

  const auto refused = store().set_album_look("k2", look_of(kMaxLookBytes + 1), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "look JSON is 32769 bytes (max 32768)");
}

TEST_F(AlbumVisuals, LooksOfTheWrongShapeAreRefusedAndNothingIsWritten) {
  for (const char* look : {"[1]", R"({"w":1})", R"({"v":1.5})", R"({"v":"1"})"}) {
    const auto r = store().set_album_look("k", look, true);
    ASSERT_FALSE(r) << look;
    EXPECT_EQ(r.error().text(), "look JSON must be an object with a version \"v\"") << look;
  }
  EXPECT_FALSE(store().set_album_look("k", "not json", true));
  EXPECT_EQ(count("SELECT COUNT(*) FROM album_visual"), 0);
}

TEST_F(AlbumVisuals, SettingTheLookAgainKeepsOneRowWithTheLaterValues) {
  ASSERT_TRUE(store().set_album_look("k", R"({"v":1})", true));
  at(2000);
  ASSERT_TRUE(store().set_album_look("k", R"({"v":2})", false));
  EXPECT_EQ(count("SELECT COUNT(*) FROM album_visual"), 1);
  EXPECT_EQ(count("SELECT at FROM album_visual"), 2000);
  const auto v = store().album_visual("k").value();
  EXPECT_EQ(v.look, R"({"v":2})");
  EXPECT_FALSE(v.share);

  const auto none = store().album_visual("other").value();
  EXPECT_EQ(none, AlbumVisual{});
}

TEST_F(AlbumVisuals, SlotsComeInPackageOrder) {
  for (const char* name : {"spine", "disc2", "front", "disc1", "back", "disc10"}) {
    ASSERT_TRUE(store().set_visual_slot("k", slot(name)));
  }
  const auto visual = store().album_visual("k").value();
  std::vector<std::string> names;
  for (const auto& s : visual.slots) names.push_back(s.slot);
  EXPECT_THAT(names, ElementsAre("front", "back", "disc1", "spine", "disc10", "disc2"));
}

TEST_F(AlbumVisuals, SlotNames) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"front", true},  {"lpA", true},     {"lpB", true},     {"disc1", true},   {"disc99", true},
      {"disc07", true}, {"disc+7", true},  {"disc0", false},  {"disc100", false}, {"disc", false},
      {"disc-1", false}, {"disc 7", false}, {"Front", false},  {"disc+", false},  {"lpa", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_visual_slot(c.name), c.ok) << c.name;

  const auto r = store().set_visual_slot("k", slot("disc100"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unknown visuals slot disc100");
  EXPECT_EQ(count("SELECT COUNT(*) FROM album_visual_slot"), 0);
}

TEST_F(AlbumVisuals, SlotIsReplacedWithItsCropAndTheTimeOfWriting) {
  auto s = slot("front");
  s.url = "https://example.invalid/a.jpg";
  s.w = 600;
  s.h = 500;
  s.crop = std::array<float, 4>{0.1f, 0.2f, 0.5f, 0.5f};
  s.at = 5;  // not used: the slot is timed when written
  ASSERT_TRUE(store().set_visual_slot("k", slot("front")));
  at(3000);
  ASSERT_TRUE(store().set_visual_slot("k", s));

  EXPECT_EQ(text("SELECT crop FROM album_visual_slot"), "0.1,0.2,0.5,0.5");
  s.at = 3000;
  EXPECT_THAT(store().album_visual("k").value().slots, ElementsAre(s));

  ASSERT_TRUE(store().clear_visual_slot("k", "front"));
  ASSERT_TRUE(store().clear_visual_slot("k", "front"));
  EXPECT_TRUE(store().album_visual("k").value().slots.empty());
}

TEST_F(AlbumVisuals, StoredCropsThatAreNotFourNumbersAreNoCrop) {
  using Crop = std::array<float, 4>;
  EXPECT_EQ(parse_crop("0.1,0.2,0.5,0.5"), (Crop{0.1f, 0.2f, 0.5f, 0.5f}));
  EXPECT_EQ(parse_crop("0,0,1,1"), (Crop{0, 0, 1, 1}));
  for (const char* bad : {"0.1,0.2,0.5", "0.1, 0.2,0.5,0.5", "0.1,0.2,0.5,0.5,1", "", "a,b,c,d", "0.1,0.2,0.5,"}) {
    EXPECT_EQ(parse_crop(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(parse_crop(std::nullopt), std::nullopt);

  ASSERT_TRUE(store().set_visual_slot("k", slot("back")));
  ASSERT_TRUE(store().db().execute_batch("UPDATE album_visual_slot SET crop = '1,2,3', w = -4"));
  const auto read = store().album_visual("k").value().slots.at(0);
  EXPECT_EQ(read.crop, std::nullopt);
  EXPECT_EQ(read.w, 0u);
}

}  // namespace
}  // namespace tolvar::core::store

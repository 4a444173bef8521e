#include "meta/tags/id3v2_repair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meta/testing/id3_builder.h"

namespace tolvar::meta::tags {
namespace {

using namespace tolvar::meta::testing;

std::string long_text(char c) { return std::string(200, c); }

// A v2.4 frame whose size is written plainly (the iTunes fault).
std::string plain_v4(std::string_view id, std::string_view text) {
  std::string data(1, '\0');
  data += text;
  return frame(id, data, false);
}

TEST(RepairId3v2, RewritesPlainFrameSizesOfAnId3v24Tag) {
  const std::string body = plain_v4("TIT2", long_text('t')) + plain_v4("TPE1", long_text('a'));
  auto repair = repair_id3v2(tag(4, body, 0, 64));
  ASSERT_TRUE(repair);
  EXPECT_EQ(repair->fixes, "non-synchsafe frame sizes");
  const std::string expected = tag(4, text_frame("TIT2", long_text('t'), 4) + text_frame("TPE1", long_text('a'), 4));
  EXPECT_EQ(repair->bytes, expected);

  auto parsed = parse_id3v2_bytes(repair->bytes);
  ASSERT_TRUE(parsed);
  auto items = id3v2_items(*parsed);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].key, "title");
  EXPECT_EQ(items[0].value, long_text('t'));
  EXPECT_EQ(items[1].key, "artist");
}

TEST(RepairId3v2, LeavesAloneWhatNeedsNoRepairOrCannotBeHandled) {
  struct Case {
    const char* name;
    std::string tag;
  };
  const std::string small_v4 = text_frame("TIT2", "short", 4) + text_frame("TPE1", "me", 4);
  const std::string good_v3 = text_frame("TIT2", "x", 3);
  std::string v22 = tag(4, small_v4);
  v22[3] = 2;
  const std::vector<Case> cases{
      {"sizes below 128 read the same either way", tag(4, small_v4, 0, 20)},
      {"a clean ID3v2.3 tag", tag(3, good_v3)},
      {"unsynchronised v2.3 with nothing else wrong", tag(3, good_v3, 0x80)},
      {"v2.4 with unsynchronisation, however broken",
       tag(4, plain_v4("TIT2", long_text('t')) + plain_v4("TPE1", long_text('a')), 0x80)},
      {"extended header flag with under 4 body bytes", tag(3, "ab", 0x40)},
      {"another version", v22},
      {"shorter than a header", std::string("ID3\4\0")},
  };
  for (const auto& c : cases) EXPECT_FALSE(repair_id3v2(c.tag)) << c.name;
}

TEST(RepairId3v2, DropsTheExtendedHeaderAndUnreadableFrames) {
  const std::string ext = be32(6) + std::string(6, '\0');  // v2.3: size excludes itself
  std::string bad_title = frame("TIT2", std::string("\x07oops", 5), false);
  const std::string body = ext + bad_title + text_frame("TPE1", "Artist", 3) + text_frame("TALB", "Album", 3);
  auto repair = repair_id3v2(tag(3, body, 0x40));
  ASSERT_TRUE(repair);
  EXPECT_EQ(repair->fixes, "extended header, dropped an unreadable frame");
  EXPECT_EQ(repair->bytes, tag(3, text_frame("TPE1", "Artist", 3) + text_frame("TALB", "Album", 3)));
}

TEST(RepairId3v2, UndoesUnsynchronisationWhenItRebuilds) {
  const std::string ext = be32(6) + std::string(6, '\0');
  // Sizes count the bytes as they are once resynchronised.
  const std::string title = std::string("TIT2") + be32(4) + std::string("\0\0\0a\xFF\0b", 7);
  auto repair = repair_id3v2(tag(3, ext + title, 0x80 | 0x40 | 0x10));
  ASSERT_TRUE(repair);
  EXPECT_EQ(repair->fixes, "extended header");
  EXPECT_EQ(static_cast<unsigned char>(repair->bytes[5]), 0u) << "bits 7, 6 and 4 cleared";
  EXPECT_EQ(repair->bytes.substr(10), text_frame("TIT2", std::string("a\xFF" "b", 3), 3));
}

TEST(RepairId3v2, FrameValidityRules) {
  struct Case {
    const char* name;
    std::string frame;
    bool kept;
  };
  const std::vector<Case> cases{
      {"ID with a space", frame("TIT ", std::string("\0x", 2), false), false},
      {"ID with a lower-case letter", frame("TiT2", std::string("\0x", 2), false), false},
      {"text frame with encoding 4", frame("TPE1", std::string("\4x", 2), false), false},
      {"USLT with encoding 9", frame("USLT", std::string("\x09xyz", 4), false), false},
      {"COMM with a format flag keeps its odd first byte", frame("COMM", std::string("\x09xyz", 4), false, 0x40), true},
      {"non-text frame with any first byte", frame("PRIV", std::string("\x09xyz", 4), false), true},
      {"empty text frame", frame("TIT3", "", false), true},
  };
  // An extended header forces a rebuild, so each frame's fate shows.
  const std::string ext = be32(6) + std::string(6, '\0');
  for (const auto& c : cases) {
    auto repair = repair_id3v2(tag(3, ext + c.frame + text_frame("TALB", "A", 3), 0x40));
    ASSERT_TRUE(repair) << c.name;
    const bool kept = repair->bytes.find(c.frame) != std::string::npos;
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_NE(repair->bytes.find(text_frame("TALB", "A", 3)), std::string::npos) << c.name;
  }
}

TEST(RepairId3v2, AFrameRunningPastTheBodyEndsTheScan) {
  const std::string ext = be32(6) + std::string(6, '\0');
  const std::string body = ext + text_frame("TPE1", "A", 3) + frame("TALB", "", false).substr(0, 4) + be32(5000) +
                           std::string(2, '\0') + "xx" + text_frame("TIT2", "lost", 3);
  auto repair = repair_id3v2(tag(3, body, 0x40));
  ASSERT_TRUE(repair);
  EXPECT_EQ(repair->bytes, tag(3, text_frame("TPE1", "A", 3)));
}

TEST(ParseId3v2Bytes, ReadsTheTagAndRejectsGarbage) {
  auto parsed = parse_id3v2_bytes(tag(3, text_frame("TIT2", "Song", 3) + txxx("STYLE", "Dub", 3)));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->major, 3);
  auto items = id3v2_items(*parsed);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1], (FileTagItem{"style", "Dub", std::nullopt}));
  EXPECT_FALSE(parse_id3v2_bytes("not a tag at all"));
  EXPECT_FALSE(parse_id3v2_bytes(""));
}

}  // namespace
}  // namespace tolvar::meta::tags

#include "meta/tags/id3v2_tag.h"

#include <gtest/gtest.h>

#include "meta/tags/id3v2_repair.h"
#include "meta/testing/id3_builder.h"

namespace tolvar::meta::tags {
namespace {

using namespace tolvar::meta::testing;

std::vector<std::pair<std::string, std::string>> key_values(const std::vector<FileTagItem>& items) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& i : items) out.emplace_back(i.key, i.value);
  return out;
}

using KV = std::vector<std::pair<std::string, std::string>>;

TEST(Id3v2Items, KnownKindsFirstThenFramesOfNoKind) {
  std::string people(1, '\3');
  people += std::string("producer\0P. Roducer\0arranger\0A. Ranger\0mix\0M. Ixer", 50);
  std::string comm = std::string("\3eng", 4) + std::string("\0A comment", 10);
  std::string described = std::string("\3eng", 4) + std::string("iTunNORM\0 000", 13);
  std::string ufid = std::string("http://musicbrainz.org\0", 23) + "0f5b2a7e-rec";
  const std::string body = text_frame("TPE1", std::string("A\0B", 3), 4, '\3') +
                           txxx("STYLE", std::string("Rock\0Pop", 8), 4) + text_frame("TPUB", "Label Co", 4) +
                           text_frame("TZZZ", "odd", 4) + frame("TIPL", people, true) + frame("COMM", comm, true) +
                           frame("COMM", described, true) + frame("UFID", ufid, true) +
                           txxx("MusicBrainz Album Id", "rel-1", 4) + text_frame("TCON", "17", 4) +
                           txxx("  ", "blank description", 4);
  auto tag = parse_id3v2_bytes(testing::tag(4, body));
  ASSERT_TRUE(tag);
  EXPECT_EQ(key_values(id3v2_items(*tag)), (KV{{"artist", "A"},
                                               {"artist", "B"},
                                               {"label", "Label Co"},
                                               {"producer", "P. Roducer"},
                                               {"arranger", "A. Ranger"},
                                               {"mixer", "M. Ixer"},
                                               {"comment", "A comment"},
                                               {"musicbrainz_trackid", "0f5b2a7e-rec"},
                                               {"musicbrainz_albumid", "rel-1"},
                                               {"genre", "Rock"},
                                               {"style", "Rock"},
                                               {"style", "Pop"},
                                               {"tzzz", "odd"}}));
}

TEST(Id3v2Items, StoredFramesStayAsStoredWhileTheTagLibraryUpgradesThem) {
  const std::string body = text_frame("TYER", "1999", 3) + text_frame("TDAT", "0304", 3) +
                           text_frame("TORY", "1990", 3) + text_frame("TIT2", "Song", 3) +
                           text_frame("TCON", "(17)", 3);
  const std::string bytes = tag(3, body);

  auto stored = parse_stored_id3v2(bytes);
  ASSERT_TRUE(stored);
  EXPECT_EQ(key_values(id3v2_items(*stored)),
            (KV{{"title", "Song"}, {"genre", "Rock"}, {"tyer", "1999"}, {"tdat", "0304"}, {"tory", "1990"}}));

  auto upgraded = parse_id3v2_bytes(bytes);
  ASSERT_TRUE(upgraded);
  auto items = key_values(id3v2_items(*upgraded));
  auto has = [&](const std::string& key) {
    return std::any_of(items.begin(), items.end(), [&](const auto& kv) { return kv.first == key; });
  };
  EXPECT_TRUE(has("date"));
  EXPECT_TRUE(has("originaldate"));
  EXPECT_FALSE(has("tyer"));
}

TEST(ParseStoredId3v2, DecodesEveryTextEncodingAndOlderLayouts) {
  const std::string utf16le = std::string("\1\xFF\xFE", 3) + std::string("S\0o\0n\0g\0\0\0", 10);
  const std::string utf16be = std::string("\2", 1) + std::string("\0A\0r\0t", 6);
  const std::string latin1 = std::string("\0Caf\xE9", 5);
  const std::string body = frame("TIT2", utf16le, false) + frame("TPE1", utf16be, false) + frame("TALB", latin1, false);
  auto stored = parse_stored_id3v2(tag(3, body));
  ASSERT_TRUE(stored);
  EXPECT_EQ(key_values(id3v2_items(*stored)), (KV{{"title", "Song"}, {"artist", "Art"}, {"album", "Caf\xC3\xA9"}}));

  // ID3v2.2: three-letter IDs and three-byte sizes.
  std::string v22_body = std::string("TT2\0\0\5\0Name", 11) + std::string("TYE\0\0\5\0" "2004", 11);
  std::string v22 = tag(3, v22_body);
  v22[3] = 2;
  auto old = parse_stored_id3v2(v22);
  ASSERT_TRUE(old);
  EXPECT_EQ(key_values(id3v2_items(*old)), (KV{{"title", "Name"}, {"tyer", "2004"}}));
}

TEST(ParseStoredId3v2, SurvivesDamage) {
  const std::string good = tag(3, text_frame("TIT2", "Song", 3) + text_frame("TPE1", "Artist", 3));
  for (std::size_t cut = 0; cut <= good.size(); ++cut) {
    auto stored = parse_stored_id3v2(good.substr(0, cut));
    if (stored) (void)id3v2_items(*stored);
  }
  std::string huge = good;
  huge[14] = '\x7F';  // first frame claims far more than the tag holds
  auto stored = parse_stored_id3v2(huge);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->frames.empty());
  EXPECT_FALSE(parse_stored_id3v2("ID3\5\0\0\0\0\0\0"));
}

}  // namespace
}  // namespace tolvar::meta::tags

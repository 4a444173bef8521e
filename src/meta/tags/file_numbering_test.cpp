#include "meta/tags/file_numbering.h"

#include <gtest/gtest.h>

#include "core/testing/store_fixture.h"
#include "meta/tags/file_tags.h"

namespace tolvar::meta::tags {
namespace {

using Pair = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;

TEST(NumberAndTotal, ReadsEitherSide) {
  struct Case {
    std::optional<std::string_view> in;
    Pair out;
  };
  for (const auto& c : std::vector<Case>{{"3/12", {3, 12}},
                                         {"3", {3, std::nullopt}},
                                         {"/12", {std::nullopt, 12}},
                                         {"ab/cd", {std::nullopt, std::nullopt}},
                                         {" +4 / 10 /2", {4, 10}},
                                         {"-/5", {std::nullopt, 5}},
                                         {"-9223372036854775808/9223372036854775808", {INT64_MIN, std::nullopt}},
                                         {std::nullopt, {std::nullopt, std::nullopt}}}) {
    EXPECT_EQ(number_and_total(c.in), c.out) << c.in.value_or("(none)");
  }
}

TEST(DisplayTagValues, CollapsesWhiteSpaceAndCutsLongValues) {
  const std::vector<FileTagItem> items{{"comment", " a\tb\nc ", std::nullopt},
                                       {"comment", "  ", std::nullopt},
                                       {"Comment", "other", std::nullopt}};
  EXPECT_EQ(display_tag_values(items, "comment"), std::vector<std::string>{"a b c"});

  const std::vector<FileTagItem> long_one{{"comment", std::string(300, 'x'), std::nullopt},
                                          {"comment", std::string(280, 'y') + "   ", std::nullopt}};
  const auto shown = display_tag_values(long_one, "comment");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], std::string(280, 'x') + "\xe2\x80\xa6");
  EXPECT_EQ(shown[1], std::string(280, 'y'));  // trailing blanks don't make it longer
}

TEST(TagValues, TrimmedDistinctAndJoined) {
  const std::vector<FileTagItem> items{{"artist", " A ", FieldKind::Artist},
                                       {"artist", "B", FieldKind::Artist},
                                       {"artist", "A", FieldKind::Artist},
                                       {"title", "T", FieldKind::Title}};
  EXPECT_EQ(tag_values(items, FieldKind::Artist), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(joined_tag_value(items, FieldKind::Artist), "A; B");
  EXPECT_EQ(joined_tag_value(items, FieldKind::Album), std::nullopt);
}

class FileNumberingTest : public tolvar::testing::StoreTest {
 protected:
  FileNumbering numbering(const std::vector<std::pair<std::string, std::string>>& tags, double duration = 0) {
    const auto id = add_track("/m/" + std::to_string(next_++) + ".mp3");
    EXPECT_TRUE(store().put_mutant_tags(id, tags));
    return file_numbering_tags(store(), id, duration);
  }
  int next_ = 0;
};

TEST_F(FileNumberingTest, NumbersTotalsAndNamesFromTheCapturedTags) {
  auto a = numbering({{"tracknumber", "3/12"}, {"title", "Song"}, {"albumartist", "Ann"}}, 200.5);
  EXPECT_EQ(a.track_no, 3);
  EXPECT_EQ(a.track_total, 12);
  EXPECT_EQ(a.title, "Song");
  EXPECT_EQ(a.album_artist, "Ann");
  EXPECT_EQ(a.length, 200.5);

  auto b = numbering({{"tracknumber", "3/12"}, {"tracktotal", "13"}, {"discnumber", "2/2"}});
  EXPECT_EQ(b.track_total, 13);
  EXPECT_EQ(b.disc_no, 2);
  EXPECT_EQ(b.disc_total, 2);
  EXPECT_EQ(b.length, std::nullopt);

  auto c = numbering({{"tracknumber", "0/12"}, {"discnumber", "-1"}});
  EXPECT_EQ(c.track_no, std::nullopt);
  EXPECT_EQ(c.track_total, 12);
  EXPECT_EQ(c.disc_no, std::nullopt);
}

}  // namespace
}  // namespace tolvar::meta::tags

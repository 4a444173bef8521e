#include "meta/todo/discs.h"

#include <gtest/gtest.h>

#include "core/testing/store_fixture.h"

namespace tolvar::meta::todo {
namespace {

using Tags = std::vector<std::pair<std::string, std::string>>;

TEST(ParseDiscText, NumberAndOptionalTotal) {
  using P = std::pair<std::int64_t, std::optional<std::int64_t>>;
  EXPECT_EQ(parse_disc_text("2/3"), P(2, 3));
  EXPECT_EQ(parse_disc_text(" 2 "), P(2, std::nullopt));
  EXPECT_EQ(parse_disc_text("2/x"), P(2, std::nullopt));
  EXPECT_EQ(parse_disc_text("2/0"), P(2, std::nullopt));
  EXPECT_EQ(parse_disc_text("0"), P(0, std::nullopt));
  EXPECT_EQ(parse_disc_text("+4"), P(4, std::nullopt));
  EXPECT_EQ(parse_disc_text("x/3"), std::nullopt);
  EXPECT_EQ(parse_disc_text(""), std::nullopt);
  EXPECT_EQ(parse_disc_text("99999999999999999999"), std::nullopt);
}

TEST(FolderDiscNumber, DiscLikeFolderNames) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"/m/A/CD2/a.flac", 2},       {"/m/A/cd 2/a.flac", 2},        {"/m/A/Disc 3/a.flac", 3},
      {"/m/A/disk10/a.flac", 10},   {"/m/A/CD/a.flac", std::nullopt}, {"/m/A/Disc 0/a.flac", std::nullopt},
      {"/m/A/Discography/a.flac", std::nullopt}, {"/m/A/Disc +2/a.flac", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(folder_disc_number(path), want) << path;
}

TEST(DiscOfTrack, Precedence) {
  struct Case {
    const char* what;
    std::vector<DiscRow> rows;
    Tags tags;
    const char* path;
    DiscChoice want;
  };
  const Case cases[] = {
      {"own 2/2 beats the catalogue's 1", {{"MusicBrainz", "discnumber", "1"}}, {{"TPOS", "2/2"}, {"TSST", "B"}},
       "/m/a.flac", {true, 2, "B"}},
      {"catalogue's 2 beats a CD1 folder", {{"MusicBrainz", "discnumber", "2"}, {"MusicBrainz", "discsubtitle", "Live"}},
       {}, "/m/CD1/a.flac", {true, 2, "Live"}},
      {"the user wins; catalogue subtitle only for its own number",
       {{"MusicBrainz", "discnumber", "2"}, {"MusicBrainz", "discsubtitle", "Live"}, {"You", "discnumber", "3"}},
       {}, "/m/a.flac", {true, 3, std::nullopt}},
      {"an empty user entry clears the disc", {{"MusicBrainz", "discnumber", "2"}, {"You", "discnumber", " "}},
       {{"DISCNUMBER", "2"}}, "/m/CD2/a.flac", {}},
      {"nothing names a disc", {}, {}, "/m/a.flac", {}},
      {"blank catalogue subtitle is none", {{"MusicBrainz", "discnumber", "1"}, {"MusicBrainz", "discsubtitle", "  "}},
       {}, "/m/a.flac", {true, 1, std::nullopt}},
      {"main tag before APE", {}, {{"APE:Disc", "3"}, {"discnumber", "4"}}, "/m/a.flac", {true, 4, std::nullopt}},
      {"folder when nothing else", {}, {}, "/m/Disc 2/a.flac", {true, 2, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(disc_of_track(c.rows, c.tags, c.path), c.want) << c.what;
}

class DiscsAllTest : public testing::StoreTest {};

TEST_F(DiscsAllTest, WholeLibraryInThreeReads) {
  const auto mb = add_track("/m/A/a.flac");
  const auto own = add_track("/m/A/b.flac");
  const auto user = add_track("/m/A/c.flac");
  const auto none = add_track("/m/A/d.flac");
  auto& db = store().db();
  ASSERT_TRUE(db.execute("INSERT INTO track_field (track_id, source, level, field, value) VALUES"
                         " (?1, 'MusicBrainz', 'release', 'discnumber', '2'),"
                         " (?1, 'MusicBrainz', 'release', 'discsubtitle', 'Second'),"
                         " (?2, 'Discogs', 'release', 'discnumber', '5')",
                         mb, own));
  ASSERT_TRUE(db.execute("INSERT INTO mutant_tag VALUES (?1, 'DISCNUMBER', '3/4', 1), (?1, 'DISCSUBTITLE', 'Own', 1),"
                         " (?1, 'TITLE', 'x', 1)",
                         own));
  ASSERT_TRUE(db.execute("INSERT INTO field_override VALUES (?1, 'f:discnumber', '7')", user));
  auto all = disc_numbers_all(store());
  ASSERT_TRUE(all) << all.error().chain();
  using D = std::pair<std::optional<std::int64_t>, std::optional<std::string>>;
  EXPECT_EQ(all->at(mb), D(2, "Second"));
  EXPECT_EQ(all->at(own), D(3, "Own"));  // Discogs rows are not read
  EXPECT_EQ(all->at(user), D(7, std::nullopt));
  EXPECT_FALSE(all->contains(none));
  EXPECT_EQ(discs_of_all_songs(store())->at(none), DiscChoice{});
}

}  // namespace
}  // namespace tolvar::meta::todo

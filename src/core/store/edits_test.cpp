#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/store/store.h"
#include "core/store/user_fields.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t kNow = 1'700'000'000;

// Track 1: fetched title "Song" (also as title tags from two sources, one at
// two levels), artist "Band", track number 7, a fetched genre, and dates.
class EditsTest : public testing::StoreTest {
 protected:
  EditsTest() : clock_(std::chrono::system_clock::time_point(std::chrono::seconds(kNow))), scoped_(clock_) {
    track_ = add_track("/music/a.flac", "tagged");
    exec("UPDATE tracks SET title = 'Song', artist = 'Band', album = 'Record', track_no = 7 WHERE id = ?1");
    exec(
        "INSERT INTO text_tag VALUES (?1, 'MusicBrainz', 'title', 'recording', 'Song', 1.0),"
        " (?1, 'MusicBrainz', 'title', 'release', 'Song', 1.0), (?1, 'Discogs', 'title', 'recording', 'Song!', 1.0),"
        " (?1, 'Last.fm', 'genre', 'recording', 'rock', 0.8), (?1, 'Last.fm', 'genre', 'release', 'rock', 0.5)");
    exec(
        "INSERT INTO track_field VALUES (?1, 'MusicBrainz', 'release', 'date', '2001-05-02', 0),"
        " (?1, 'MusicBrainz', 'release', 'originaldate', '1999', 0)");
  }

  // Runs one statement, with the track id as ?1 when it has one.
  void exec(const std::string& sql) {
    auto st = store().db().prepare(sql);
    ASSERT_TRUE(st) << st.error().chain();
    if (st->parameter_count() > 0) {
      ASSERT_TRUE(st->bind(1, track_));
    }
    auto r = st->run();
    ASSERT_TRUE(r) << r.error().chain();
  }

  std::int64_t edit(const FieldEdit& e) {
    auto r = store().edit_fields(track_, e);
    EXPECT_TRUE(r) << r.error().chain();
    return r.value_or(-1);
  }

  std::optional<std::string> shown(std::string_view field) {
    auto r = store().current_field_value(track_, field);
    EXPECT_TRUE(r) << r.error().chain();
    return r.value_or(std::nullopt);
  }

  // "source|kind|level|name" of the track's user tags.
  std::vector<std::string> user_tags() {
    std::vector<std::string> out;
    auto st = store().db().prepare_cached(
        "SELECT kind, level, name, weight FROM text_tag WHERE source = 'You' ORDER BY kind, level, name");
    EXPECT_TRUE(st);
    while (*(*st)->step()) {
      out.push_back((*st)->text(0) + '|' + (*st)->text(1) + '|' + (*st)->text(2) + '|' +
                    std::to_string((*st)->real(3)).substr(0, 3));
    }
    return out;
  }

  std::vector<std::string> hidden() {
    std::vector<std::string> out;
    auto st = store().db().prepare_cached("SELECT source, kind, name FROM tag_hidden ORDER BY source, kind, name");
    EXPECT_TRUE(st);
    while (*(*st)->step()) out.push_back((*st)->text(0) + '|' + (*st)->text(1) + '|' + (*st)->text(2));
    return out;
  }

  std::int64_t dirty() { return count("SELECT text_dirty FROM tracks WHERE id = 1"); }

  base::FakeClock clock_;
  base::ScopedClock scoped_;
  std::int64_t track_ = 0;
};

TEST_F(EditsTest, ShownValuesComeFromTheTrackUntilTheUserSetsThem) {
  EXPECT_EQ(shown("title"), "Song");
  EXPECT_EQ(shown("track_no"), "7");
  EXPECT_EQ(shown("album_artist"), std::nullopt);
  // An original date outranks the release date, cut to its year.
  EXPECT_EQ(shown("year"), "1999");
  exec("DELETE FROM track_field WHERE track_id = ?1 AND field = 'originaldate'");
  EXPECT_EQ(shown("year"), "2001");

  exec("INSERT INTO field_override VALUES (?1, 'album_artist', 'Various'), (?1, 'year', '1987')");
  EXPECT_EQ(shown("album_artist"), "Various");
  EXPECT_EQ(shown("year"), "1987");

  EXPECT_EQ(*store().current_field_value(99, "title"), std::nullopt);
  auto bad = store().current_field_value(track_, "genre");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "not an editable field: genre");
}

TEST_F(EditsTest, TitleEditKeepsFetchedTitlesButHidesThem) {
  FieldEdit e;
  e.title = "  Other  ";
  EXPECT_EQ(edit(e), 1);

  EXPECT_EQ(shown("title"), "Other");
  EXPECT_EQ(text("SELECT title FROM tracks"), "Song");
  EXPECT_THAT(edit_rows(), ElementsAre("title|Song|Other|1700000000"));
  EXPECT_THAT(user_tags(), ElementsAre("title|recording|Other|1.0"));
  EXPECT_THAT(hidden(), ElementsAre("Discogs|title|Song!", "MusicBrainz|title|Song"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM text_tag WHERE kind = 'title' AND source <> 'You'"), 3);
  EXPECT_EQ(dirty(), 1);
  EXPECT_THAT(*store().text_dirty_tracks(), ElementsAre(track_));

  // A second title replaces the user's title tag rather than adding one.
  e.title = "Third";
  EXPECT_EQ(edit(e), 1);
  EXPECT_THAT(user_tags(), ElementsAre("title|recording|Third|1.0"));
  EXPECT_EQ(edit_rows().back(), "title|Other|Third|1700000000");
}

TEST_F(EditsTest, UnchangedOrBlankValuesWriteNothing) {
  struct Case {
    const char* what;
    FieldEdit edit;
  };
  std::vector<Case> cases(5);
  cases[0] = {"same title after trimming", {}};
  cases[0].edit.title = " Song\u3000";
  cases[1] = {"artist of spaces only", {}};
  cases[1].edit.artist = "   ";
  cases[2] = {"same track number", {}};
  cases[2].edit.track_no = 7;
  cases[3] = {"year equal to the fetched original year", {}};
  cases[3].edit.year = "1999";
  cases[4] = {"tags with blank parts", {}};
  cases[4].edit.add = {{"genre", " "}, {"", "jazz"}};
  cases[4].edit.add_at = {{"genre", "", "jazz"}};
  for (const auto& c : cases) {
    EXPECT_EQ(edit(c.edit), 0) << c.what;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM field_override"), 0);
  EXPECT_THAT(edit_rows(), IsEmpty());
  EXPECT_THAT(user_tags(), IsEmpty());
  EXPECT_EQ(dirty(), 0);
}

TEST_F(EditsTest, FieldsAreAppliedInOrderAndOnlyTitlesAndTagsDirtyTheText) {
  FieldEdit e;
  e.year = "2000";
  e.track_no = -1;
  e.album_artist = "Various";
  e.artist = "Band";  // as shown already
  e.album = "Record (Deluxe)";
  EXPECT_EQ(edit(e), 4);
  EXPECT_THAT(edit_rows(),
              ElementsAre("album|Record|Record (Deluxe)|1700000000", "album_artist|NULL|Various|1700000000",
                          "track_no|7|-1|1700000000", "year|1999|2000|1700000000"));
  EXPECT_THAT(*store().field_overrides(track_),
              ElementsAre(FieldValue{"album", "Record (Deluxe)"}, FieldValue{"album_artist", "Various"},
                          FieldValue{"track_no", "-1"}, FieldValue{"year", "2000"}));
  EXPECT_EQ(dirty(), 0);
  EXPECT_THAT(*store().text_dirty_tracks(), IsEmpty());
}

TEST_F(EditsTest, AddingAndRemovingTags) {
  FieldEdit add;
  add.add = {{" genre ", " jazz "}};
  add.add_at = {{"genre", "release", "jazz"}};
  EXPECT_EQ(edit(add), 2);
  EXPECT_THAT(user_tags(), ElementsAre("genre|recording|jazz|1.0", "genre|release|jazz|1.0"));
  EXPECT_EQ(dirty(), 1);
  // The same tags again are no change.
  EXPECT_EQ(edit(add), 0);

  exec("UPDATE tracks SET text_dirty = 0");
  FieldEdit remove;
  remove.remove = {{"Last.fm", "genre", "rock"}, {"Last.fm", "genre", "pop"}, {"You", "genre", "jazz"}};
  EXPECT_EQ(edit(remove), 2);
  // The fetched tag is hidden at both its levels but stays stored.
  EXPECT_THAT(hidden(), ElementsAre("Last.fm|genre|rock"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM text_tag WHERE source = 'Last.fm'"), 2);
  auto visible = *store().visible_text_tags(track_);
  EXPECT_EQ(std::count_if(visible.begin(), visible.end(), [](const TextTag& t) { return t.name == "rock"; }), 0);
  // Removing the user's tag takes only its 'recording' row.
  EXPECT_THAT(user_tags(), ElementsAre("genre|release|jazz|1.0"));
  EXPECT_EQ(dirty(), 1);
  // Again: nothing left to hide or delete.
  EXPECT_EQ(edit(remove), 0);

  FieldEdit remove_at;
  remove_at.remove_at = {{"genre", "release", "jazz"}, {"genre", "release", "blues"}};
  EXPECT_EQ(edit(remove_at), 1);
  EXPECT_THAT(user_tags(), IsEmpty());

  EXPECT_THAT(edit_rows(),
              ElementsAre("tag+|NULL|You:genre:jazz|1700000000", "tag+|NULL|You:genre:release:jazz|1700000000",
                          "tag-|Last.fm:genre:rock|NULL|1700000000", "tag-|You:genre:jazz|NULL|1700000000",
                          "tag-|You:genre:release:jazz|NULL|1700000000"));
}

TEST_F(EditsTest, UnknownTrackFailsBeforeAnyWrite) {
  FieldEdit e;
  e.title = "X";
  auto r = store().edit_fields(42, e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no track 42");
  EXPECT_THAT(edit_rows(), IsEmpty());
}

TEST_F(EditsTest, FailingStatementLeavesNothingOfTheEdit) {
  // Refuse the second tag, after the title override, title tag and first tag
  // have been written.
  ASSERT_TRUE(store().db().execute_batch(R"(
    CREATE TEMP TRIGGER refuse_tag BEFORE INSERT ON text_tag WHEN NEW.name = 'refused'
    BEGIN SELECT RAISE(ABORT, 'refused'); END;
  )"));
  FieldEdit e;
  e.title = "Other";
  e.add = {{"genre", "jazz"}, {"genre", "refused"}};
  e.remove = {{"Last.fm", "genre", "rock"}};
  ASSERT_FALSE(store().edit_fields(track_, e));

  EXPECT_EQ(count("SELECT COUNT(*) FROM field_override"), 0);
  EXPECT_THAT(user_tags(), IsEmpty());
  EXPECT_THAT(hidden(), IsEmpty());
  EXPECT_THAT(edit_rows(), IsEmpty());
  EXPECT_EQ(dirty(), 0);
  EXPECT_FALSE(store().db().in_transaction());
}

TEST_F(EditsTest, RevertGivesTheFieldBackToTheFetchedValue) {
  FieldEdit e;
  e.title = "Other";
  e.album_artist = "Various";
  e.remove = {{"Discogs", "title", "Song!"}};  // already hidden by then
  ASSERT_EQ(edit(e), 2);
  exec("INSERT INTO tag_hidden VALUES (?1, 'Last.fm', 'title', 'Old')");
  exec("UPDATE tracks SET text_dirty = 0");

  clock_.advance(std::chrono::seconds(5));
  EXPECT_TRUE(*store().revert_field(track_, "title"));
  EXPECT_EQ(shown("title"), "Song");
  EXPECT_THAT(user_tags(), IsEmpty());
  // Every hidden title comes back, also those hidden some other way.
  EXPECT_THAT(hidden(), IsEmpty());
  EXPECT_EQ(dirty(), 1);

  exec("UPDATE tracks SET text_dirty = 0");
  EXPECT_TRUE(*store().revert_field(track_, "album_artist"));
  EXPECT_EQ(dirty(), 0);

  // Nothing left to revert.
  EXPECT_FALSE(*store().revert_field(track_, "title"));
  auto bad = store().revert_field(track_, "f:label");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "not an editable field: f:label");

  EXPECT_THAT(edit_rows(),
              ElementsAre("title|Song|Other|1700000000", "album_artist|NULL|Various|1700000000",
                          "revert:title|Other|Song|1700000005", "revert:album_artist|Various|NULL|1700000005"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM field_override"), 0);
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"  word  ", "word"},
      {"\t\n word \r\v\f", "word"},
      {"\u00a0\u2003word\u3000\u2029", "word"},
      {"\u0085x\u205f", "x"},
      {"in  side", "in  side"},
      // Not white space: zero-width space, and bytes that aren't UTF-8.
      {"\u200bword\u200b", "\u200bword\u200b"},
      {"\xff word \xe2\x80", "\xff word \xe2\x80"},
      {" \u00e9 ", "\u00e9"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}


TEST_F(EditsTest, OneFieldIsSetOrGivenBack) {
  struct Case {
    std::string field;
    std::optional<std::string> value;
    std::string outcome;  // "changed", "same" or the error
    std::optional<std::string> shown;
  };
  const std::vector<Case> cases{
      {"album", "Other Record", "changed", "Other Record"},
      {"album", "Other Record", "same", "Other Record"},
      {"album", std::nullopt, "changed", "Record"},
      {"album", std::nullopt, "same", "Record"},
      {"track_no", " 9 ", "changed", "9"},
      {"track_no", "9b", "not a track number: 9b", "9"},
      {"genre", "rock", "not an editable field: genre", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + " " + c.value.value_or("(none)"));
    const auto got = store().set_track_field(track_, c.field, c.value);
    if (c.outcome == "changed" || c.outcome == "same") {
      ASSERT_TRUE(got) << got.error().chain();
      EXPECT_EQ(*got, c.outcome == "changed");
      EXPECT_EQ(store().shown_field_value(track_, c.field).value(), c.shown);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.outcome);
    }
  }
}

}  // namespace
}  // namespace tolvar::core::store

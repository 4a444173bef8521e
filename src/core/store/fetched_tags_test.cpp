#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/store/store.h"
#include "core/testing/temp_dir.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// The weight as the shortest text that reads back to the same float.
std::string row_text(const TextTag& t) {
  return fmt::format("{}|{}|{}|{}|{}", t.source, t.kind, t.level, t.name, t.weight);
}

std::string row_text(const TrackField& f) { return f.source + '|' + f.level + '|' + f.field + '|' + f.value; }

template <class T>
std::vector<std::string> rows_text(const std::vector<T>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(row_text(r));
  return out;
}

TextTag tag(std::string source, std::string kind, std::string level, std::string name, float weight = 1) {
  return {std::move(source), std::move(kind), std::move(level), std::move(name), weight};
}

TrackField field(std::string source, std::string level, std::string name, std::string value) {
  return {std::move(source), std::move(level), std::move(name), std::move(value)};
}

struct TrackState {
  std::string status;
  std::int64_t text_dirty = 0;
  std::optional<std::int64_t> source_count;
  friend bool operator==(const TrackState&, const TrackState&) = default;
  friend std::ostream& operator<<(std::ostream& o, const TrackState& s) {
    return o << s.status << " dirty=" << s.text_dirty << " sources="
             << (s.source_count ? std::to_string(*s.source_count) : "NULL");
  }
};

// A fresh library with tracks 1 and 2 (identified, text vector clean), and a
// log of every write to the tag and field tables so a test can tell exactly
// which rows a replace touched.
class FetchedTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::open(dir_ / "library.db");
    ASSERT_TRUE(s) << s.error().chain();
    store_.emplace(std::move(*s));
    exec(R"(
      INSERT INTO tracks (id, path, size, mtime, status) VALUES
        (1, '/m/1.flac', 1, 1, 'identified'), (2, '/m/2.flac', 1, 1, 'identified');
      CREATE TEMP TABLE written (tbl TEXT NOT NULL, op TEXT NOT NULL);
      CREATE TEMP TRIGGER log_tag_insert AFTER INSERT ON text_tag
        BEGIN INSERT INTO written VALUES ('tag', 'insert'); END;
      CREATE TEMP TRIGGER log_tag_update AFTER UPDATE ON text_tag
        BEGIN INSERT INTO written VALUES ('tag', 'update'); END;
      CREATE TEMP TRIGGER log_tag_delete AFTER DELETE ON text_tag
        BEGIN INSERT INTO written VALUES ('tag', 'delete'); END;
      CREATE TEMP TRIGGER log_field_insert AFTER INSERT ON track_field
        BEGIN INSERT INTO written VALUES ('field', 'insert'); END;
      CREATE TEMP TRIGGER log_field_update AFTER UPDATE ON track_field
        BEGIN INSERT INTO written VALUES ('field', 'update'); END;
      CREATE TEMP TRIGGER log_field_delete AFTER DELETE ON track_field
        BEGIN INSERT INTO written VALUES ('field', 'delete'); END;
    )");
  }

  Store& store() { return *store_; }

  void exec(const std::string& sql) {
    auto r = store().db().execute_batch(sql);
    ASSERT_TRUE(r) << r.error().chain();
  }

  std::vector<std::string> strings(const std::string& sql) {
    std::vector<std::string> out;
    auto st = store().db().prepare(sql).value();
    while (st.step().value()) out.push_back(st.text(0));
    return out;
  }

  // Every tag row of track 1, the user's own included.
  std::vector<std::string> tag_rows(std::int64_t track = 1) {
    std::vector<std::string> out;
    auto st = store().db().prepare(
        "SELECT source, kind, level, name, weight FROM text_tag WHERE track_id = ?1"
        " ORDER BY source, kind, level, name").value();
    EXPECT_TRUE(st.bind(1, track));
    while (st.step().value()) {
      out.push_back(row_text(tag(st.text(0), st.text(1), st.text(2), st.text(3), static_cast<float>(st.real(4)))));
    }
    return out;
  }

  // Every field row of track 1 with its position, as `track_fields` orders them.
  std::vector<std::string> field_rows() {
    return strings(
        "SELECT source || '|' || level || '|' || field || '|' || value || '#' || ord FROM track_field"
        " WHERE track_id = 1 ORDER BY field, source, level, ord");
  }

  std::vector<std::string> hidden_rows() {
    return strings("SELECT source || '|' || kind || '|' || name FROM tag_hidden WHERE track_id = 1 ORDER BY 1");
  }

  TrackState state(std::int64_t track = 1) {
    auto st = store().db().prepare("SELECT status, text_dirty, source_count FROM tracks WHERE id = ?1").value();
    EXPECT_TRUE(st.bind(1, track));
    EXPECT_TRUE(st.step().value());
    return {st.text(0), st.int64(1), st.opt_int64(2)};
  }

  // The writes since the last call, as "tag insert" … in the order made.
  std::vector<std::string> take_writes() {
    auto out = strings("SELECT tbl || ' ' || op FROM written ORDER BY rowid");
    exec("DELETE FROM written");
    return out;
  }

  void replace_tags(const ReplaceScope& scope, const std::vector<TextTag>& tags) {
    auto r = store().replace_text_tags(1, scope, tags);
    ASSERT_TRUE(r) << r.error().chain();
  }

  void replace_fields(const ReplaceScope& scope, const std::vector<TrackField>& fields) {
    auto r = store().replace_track_fields(1, scope, fields);
    ASSERT_TRUE(r) << r.error().chain();
  }

 private:
  testing::TempDir dir_;
  std::optional<Store> store_;
};

ReplaceScope pairs(std::vector<ScopePair> p) { return ReplaceScope(std::move(p)); }

TEST_F(FetchedTagsTest, ReplaceRemovesOnlyTheOldTagsItsScopeCovers) {
  struct Case {
    const char* what;
    ReplaceScope scope;
    std::vector<TextTag> tags;
    std::vector<std::string> after;
    std::int64_t source_count;
  };
  const std::vector<Case> cases = {
      {"no scope, no tags: every fetched tag goes",
       std::nullopt,
       {},
       {"You|genre|recording|mine|1"},
       0},
      {"the file's tags at every level; other sources stay",
       pairs({{"File", "*"}}),
       {tag("File", "genre", "recording", "rock")},
       {"Discogs|style|release-group|shoegaze|1", "File|genre|recording|rock|1", "Last.fm|tag|artist|90s|1",
        "Last.fm|tag|recording|chill|1", "Last.fm|title|recording|Old Title|1", "You|genre|recording|mine|1"},
       3},
      {"one level of a source; its other levels stay",
       pairs({{"Last.fm", "recording"}}),
       {tag("Last.fm", "tag", "recording", "chill", 0.5f)},
       {"Discogs|style|release-group|shoegaze|1", "File|genre|artist|pop|1", "File|genre|recording|rock|1",
        "Last.fm|tag|artist|90s|1", "Last.fm|tag|recording|chill|0.5", "You|genre|recording|mine|1"},
       3},
      {"an empty scope keeps all but a title displaced at its source and level",
       pairs({}),
       {tag("Last.fm", "title", "recording", "New Title"), tag("Discogs", "title", "artist", "Other")},
       {"Discogs|style|release-group|shoegaze|1", "Discogs|title|artist|Other|1", "File|genre|artist|pop|1",
        "File|genre|recording|rock|1", "Last.fm|tag|artist|90s|1", "Last.fm|tag|recording|chill|1",
        "Last.fm|title|recording|New Title|1", "You|genre|recording|mine|1"},
       3},
      {"a title at another level displaces nothing",
       pairs({}),
       {tag("Last.fm", "title", "artist", "New Title")},
       {"Discogs|style|release-group|shoegaze|1", "File|genre|artist|pop|1", "File|genre|recording|rock|1",
        "Last.fm|tag|artist|90s|1", "Last.fm|tag|recording|chill|1", "Last.fm|title|artist|New Title|1",
        "Last.fm|title|recording|Old Title|1", "You|genre|recording|mine|1"},
       3},
      {"the user's tags handed in are ignored; a repeated key takes its later weight",
       std::nullopt,
       {tag("You", "genre", "recording", "mine", 5), tag("You", "genre", "recording", "new"),
        tag("File", "genre", "artist", "pop", 0.25f), tag("File", "genre", "artist", "pop", 0.75f)},
       {"File|genre|artist|pop|0.75", "You|genre|recording|mine|1"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec(R"(
      DELETE FROM text_tag;
      UPDATE tracks SET status = 'identified', text_dirty = 0, source_count = NULL;
      INSERT INTO text_tag VALUES
        (1, 'You', 'genre', 'recording', 'mine', 1),
        (1, 'File', 'genre', 'recording', 'rock', 1),
        (1, 'File', 'genre', 'artist', 'pop', 1),
        (1, 'Last.fm', 'tag', 'recording', 'chill', 1),
        (1, 'Last.fm', 'tag', 'artist', '90s', 1),
        (1, 'Last.fm', 'title', 'recording', 'Old Title', 1),
        (1, 'Discogs', 'style', 'release-group', 'shoegaze', 1),
        (2, 'File', 'genre', 'recording', 'rock', 1);
    )");
    replace_tags(c.scope, c.tags);
    EXPECT_THAT(tag_rows(), ElementsAreArray(c.after));
    EXPECT_EQ(state(), (TrackState{"tagged", 1, c.source_count}));
    EXPECT_THAT(tag_rows(2), ElementsAre("File|genre|recording|rock|1"));
    EXPECT_EQ(state(2), (TrackState{"identified", 0, std::nullopt}));
  }
}

TEST_F(FetchedTagsTest, SameTagsAgainWriteNoTagRowButStillMarkTheTrack) {
  // Stored in double precision by another writer: as a float it is the same weight.
  exec("INSERT INTO text_tag VALUES (1, 'Last.fm', 'tag', 'recording', 'chill', 0.1)");
  const std::vector<TextTag> tags = {
      tag("Last.fm", "tag", "recording", "chill", 0.1f), tag("Discogs", "style", "release-group", "dub", 0.3f),
      tag("MusicBrainz", "credit", "recording", "Someone"), tag("MusicBrainz", "title", "recording", "Song"),
      tag("Spotify", "genre", "artist", "reggae")};
  take_writes();
  replace_tags(std::nullopt, tags);
  EXPECT_THAT(take_writes(), ElementsAre("tag insert", "tag insert", "tag insert", "tag insert"));
  EXPECT_EQ(state(), (TrackState{"tagged", 1, 2}));

  exec("UPDATE tracks SET status = 'identified', text_dirty = 0, source_count = 99");
  replace_tags(std::nullopt, tags);
  EXPECT_THAT(take_writes(), IsEmpty());
  EXPECT_EQ(state(), (TrackState{"tagged", 0, 2}));

  auto changed = tags;
  changed[1].weight = std::nextafter(0.3f, 1.0f);  // the next float up: a real change
  replace_tags(std::nullopt, changed);
  EXPECT_THAT(take_writes(), ElementsAre("tag update"));
  EXPECT_EQ(state(), (TrackState{"tagged", 1, 2}));
  EXPECT_THAT(rows_text(store().visible_text_tags(1).value()), UnorderedElementsAreArray(rows_text(changed)));
}

TEST_F(FetchedTagsTest, ANanWeightIsStoredAsZeroAndRewrittenEachTime) {
  const std::vector<TextTag> tags = {tag("Last.fm", "tag", "recording", "odd", std::nanf("")),
                                     tag("Last.fm", "tag", "recording", "fine", 0.5f)};
  replace_tags(std::nullopt, tags);
  EXPECT_THAT(tag_rows(), ElementsAre("Last.fm|tag|recording|fine|0.5", "Last.fm|tag|recording|odd|0"));
  take_writes();
  replace_tags(std::nullopt, tags);
  EXPECT_THAT(take_writes(), ElementsAre("tag update"));
}

TEST_F(FetchedTagsTest, FetchedTitlesAreHiddenUnderTheUsersOwnTitle) {
  struct Case {
    bool override_title;
    std::vector<std::string> hidden;
    std::vector<std::string> visible;
  };
  const std::vector<Case> cases = {
      {true,
       {"Last.fm|title|Old", "MusicBrainz|title|New"},
       {"Last.fm|tag|recording|chill|1", "You|title|recording|Mine|1"}},
      {false,
       {},
       {"Last.fm|tag|recording|chill|1", "Last.fm|title|recording|Old|1", "MusicBrainz|title|recording|New|1",
        "MusicBrainz|title|release-group|New|1", "You|title|recording|Mine|1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.override_title ? "with a title override" : "without one");
    exec(R"(
      DELETE FROM text_tag; DELETE FROM tag_hidden; DELETE FROM field_override;
      INSERT INTO text_tag VALUES (1, 'Last.fm', 'title', 'recording', 'Old', 1),
        (1, 'You', 'title', 'recording', 'Mine', 1);
    )");
    if (c.override_title) exec("INSERT INTO field_override VALUES (1, 'title', 'Mine')");
    // The same title at two levels is hidden once: hiding has no level.
    replace_tags(pairs({}), {tag("MusicBrainz", "title", "recording", "New"),
                             tag("MusicBrainz", "title", "release-group", "New"),
                             tag("Last.fm", "tag", "recording", "chill")});
    EXPECT_THAT(hidden_rows(), ElementsAreArray(c.hidden));
    auto visible = rows_text(store().visible_text_tags(1).value());
    std::sort(visible.begin(), visible.end());
    EXPECT_THAT(visible, ElementsAreArray(c.visible));
  }
}

TEST_F(FetchedTagsTest, HiddenTagStaysHiddenWhenItComesBack) {
  const auto rock = tag("Last.fm", "tag", "recording", "rock");
  replace_tags(std::nullopt, {rock});
  exec("INSERT INTO tag_hidden VALUES (1, 'Last.fm', 'tag', 'rock')");

  replace_tags(std::nullopt, {});
  EXPECT_THAT(tag_rows(), IsEmpty());
  replace_tags(std::nullopt, {rock, tag("Last.fm", "tag", "artist", "rock")});

  EXPECT_THAT(tag_rows(), ElementsAre("Last.fm|tag|artist|rock|1", "Last.fm|tag|recording|rock|1"));
  EXPECT_THAT(store().visible_text_tags(1).value(), IsEmpty());  // hidden at every level
  EXPECT_THAT(hidden_rows(), ElementsAre("Last.fm|tag|rock"));
  EXPECT_EQ(state().source_count, 1);  // hidden tags still count
}

TEST_F(FetchedTagsTest, FailedReplaceLeavesNothingBehind) {
  // A row the database refuses halfway through, after deletes and updates.
  exec(R"(
    CREATE TEMP TRIGGER refuse_tag BEFORE INSERT ON text_tag WHEN NEW.name = 'refused'
      BEGIN SELECT RAISE(ABORT, 'refused'); END;
    CREATE TEMP TRIGGER refuse_field BEFORE INSERT ON track_field WHEN NEW.value = 'refused'
      BEGIN SELECT RAISE(ABORT, 'refused'); END;
    INSERT INTO text_tag VALUES (1, 'Last.fm', 'tag', 'recording', 'old', 1),
      (1, 'Last.fm', 'tag', 'recording', 'kept', 1);
    INSERT INTO track_field VALUES (1, 'MusicBrainz', 'release', 'label', 'Old', 0),
      (1, 'MusicBrainz', 'release', 'label', 'Kept', 0);
    INSERT INTO field_override VALUES (1, 'title', 'Mine');
  )");
  struct Case {
    const char* what;
    std::function<Result<void>()> replace;
  };
  const std::vector<Case> cases = {
      {"tags for a track without a row",
       [&] {
         return store().replace_text_tags(42, std::nullopt, std::vector{tag("Last.fm", "tag", "recording", "x")});
       }},
      {"fields for a track without a row",
       [&] {
         return store().replace_track_fields(42, std::nullopt,
                                             std::vector{field("MusicBrainz", "release", "label", "x")});
       }},
      {"tags with a refused row",
       [&] {
         return store().replace_text_tags(1, std::nullopt,
                                          std::vector{tag("Last.fm", "title", "recording", "New"),
                                                      tag("Last.fm", "tag", "recording", "kept", 2),
                                                      tag("Last.fm", "tag", "recording", "refused")});
       }},
      {"fields with a refused row",
       [&] {
         return store().replace_track_fields(1, std::nullopt,
                                             std::vector{field("MusicBrainz", "release", "label", "New"),
                                                         field("MusicBrainz", "release", "label", "Kept"),
                                                         field("MusicBrainz", "release", "label", "refused")});
       }},
  };
  const auto tags_before = tag_rows();
  const auto fields_before = field_rows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.replace());
    EXPECT_FALSE(store().db().in_transaction());
    EXPECT_THAT(tag_rows(), ElementsAreArray(tags_before));
    EXPECT_THAT(field_rows(), ElementsAreArray(fields_before));
    EXPECT_THAT(hidden_rows(), IsEmpty());
    EXPECT_EQ(state(), (TrackState{"identified", 0, std::nullopt}));
    EXPECT_EQ(strings("SELECT count(*) FROM text_tag WHERE track_id = 42"), std::vector<std::string>{"0"});
  }
}

TEST_F(FetchedTagsTest, ReadersListTracksAndDistinctTags) {
  exec(R"(
    INSERT INTO tracks (id, path, size, mtime) VALUES (3, '/m/3.flac', 1, 1);
    INSERT INTO text_tag VALUES (3, 'Last.fm', 'tag', 'recording', 'rock', 1),
      (1, 'Last.fm', 'tag', 'artist', 'rock', 1), (1, 'Discogs', 'style', 'recording', 'dub', 1),
      (1, 'Discogs', 'genre', 'recording', 'reggae', 1);
  )");
  EXPECT_THAT(store().tracks_with_text_tags().value(), ElementsAre(1, 3));
  EXPECT_THAT(store().distinct_text_tags().value(),
              ElementsAre(TagTriple{"Discogs", "genre", "reggae"}, TagTriple{"Discogs", "style", "dub"},
                          TagTriple{"Last.fm", "tag", "rock"}));
}

TEST_F(FetchedTagsTest, FieldPositionsFollowTheGivenList) {
  struct Case {
    const char* what;
    std::vector<TrackField> fields;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"a repeat is dropped but keeps its place",
       {field("MusicBrainz", "release", "label", "A"), field("MusicBrainz", "release", "label", "A"),
        field("MusicBrainz", "release", "label", "B")},
       {"MusicBrainz|release|label|A#0", "MusicBrainz|release|label|B#2"}},
      {"each source, level and field counts on its own",
       {field("MusicBrainz", "release", "label", "Z"), field("Discogs", "release", "label", "Y"),
        field("MusicBrainz", "release", "date", "2001"), field("MusicBrainz", "recording", "label", "X"),
        field("MusicBrainz", "release", "label", "A")},
       {"MusicBrainz|release|date|2001#0", "Discogs|release|label|Y#0", "MusicBrainz|recording|label|X#0",
        "MusicBrainz|release|label|Z#0", "MusicBrainz|release|label|A#1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM track_field");
    replace_fields(std::nullopt, c.fields);
    EXPECT_THAT(field_rows(), ElementsAreArray(c.after));
    // The reader gives the same rows in the same order.
    std::vector<std::string> want;
    for (const auto& r : c.after) want.push_back(r.substr(0, r.find('#')));
    EXPECT_THAT(rows_text(store().track_fields(1).value()), ElementsAreArray(want));
  }
}

TEST_F(FetchedTagsTest, FieldReplaceKeepsUserDataAndRowsOutsideItsScope) {
  struct Case {
    const char* what;
    ReplaceScope scope;
    std::vector<TrackField> fields;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"no scope, no fields: only user data stays",
       std::nullopt,
       {},
       {"Plugin|user|mood|calm#3"}},
      {"one source and level",
       pairs({{"MusicBrainz", "release"}}),
       {},
       {"File|release|date|2001#0", "MusicBrainz|recording|isrc|X#0", "Plugin|user|mood|calm#3"}},
      {"every level of a source",
       pairs({{"MusicBrainz", "*"}, {"Plugin", "*"}}),
       {field("MusicBrainz", "release", "label", "B")},
       {"File|release|date|2001#0", "MusicBrainz|release|label|B#0", "Plugin|user|mood|calm#3"}},
      {"an empty scope removes nothing",
       pairs({}),
       {field("MusicBrainz", "release", "label", "B"), field("MusicBrainz", "release", "label", "A")},
       {"File|release|date|2001#0", "MusicBrainz|recording|isrc|X#0", "MusicBrainz|release|label|B#0",
        "MusicBrainz|release|label|A#1", "Plugin|user|mood|calm#3"}},
      {"user data handed in again takes its new place",
       std::nullopt,
       {field("Plugin", "user", "mood", "calm")},
       {"Plugin|user|mood|calm#0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec(R"(
      DELETE FROM track_field;
      INSERT INTO track_field VALUES (1, 'MusicBrainz', 'release', 'label', 'A', 0),
        (1, 'MusicBrainz', 'recording', 'isrc', 'X', 0), (1, 'File', 'release', 'date', '2001', 0),
        (1, 'Plugin', 'user', 'mood', 'calm', 3), (2, 'MusicBrainz', 'release', 'label', 'A', 0);
    )");
    replace_fields(c.scope, c.fields);
    EXPECT_THAT(field_rows(), ElementsAreArray(c.after));
    EXPECT_EQ(strings("SELECT count(*) FROM track_field WHERE track_id = 2"), std::vector<std::string>{"1"});
  }
}

TEST_F(FetchedTagsTest, ReorderedFieldsOnlyMoveAndLeaveTheTrackAlone) {
  const auto a = field("Discogs", "release", "genre", "A");
  const auto b = field("Discogs", "release", "genre", "B");
  const auto c = field("Discogs", "release", "genre", "C");
  replace_fields(pairs({{"Discogs", "*"}}), {a, b, c});
  EXPECT_THAT(take_writes(), ElementsAre("field insert", "field insert", "field insert"));

  replace_fields(pairs({{"Discogs", "*"}}), {a, c, b});
  EXPECT_THAT(take_writes(), ElementsAre("field update", "field update"));
  EXPECT_THAT(rows_text(store().track_fields(1).value()), ElementsAre(row_text(a), row_text(c), row_text(b)));

  replace_fields(pairs({{"Discogs", "*"}}), {a, c, b});
  EXPECT_THAT(take_writes(), IsEmpty());
  EXPECT_EQ(state(), (TrackState{"identified", 0, std::nullopt}));
}

}  // namespace
}  // namespace tolvar::core::store

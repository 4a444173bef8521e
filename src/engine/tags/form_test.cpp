#include "engine/tags/form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/folders/folder_state.h"

namespace tolvar::engine::tags {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

SongRow song_row(std::int64_t id, std::string title, std::string album, std::optional<std::uint64_t> disc = {},
                 std::optional<std::uint64_t> track = {}, std::string album_key = "") {
  SongRow r;
  r.id = id;
  r.title = std::move(title);
  r.album = std::move(album);
  r.album_key = album_key.empty() ? "key-" + r.album : album_key;
  r.disc = disc;
  r.track = track;
  r.artist = "Artist";
  r.path = "/music/" + std::to_string(id) + ".flac";
  return r;
}

SongTags tags_of(std::int64_t id, std::string title, std::string artist = "Band", std::string album = "Record") {
  SongTags s;
  s.id = id;
  core::store::TrackIdentity t;
  t.title = std::move(title);
  t.artist = std::move(artist);
  t.album = std::move(album);
  t.track_no = id;
  s.current = t;
  s.stored = t;
  s.path = "/music/" + std::to_string(id) + ".flac";
  return s;
}

core::store::TextTag tag(std::string source, std::string kind, std::string level, std::string name, float w = 1) {
  return {std::move(source), std::move(kind), std::move(level), std::move(name), w};
}

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override { core::folders::detail::reset_folder_state_for_tests(); }
  void TearDown() override { core::folders::detail::reset_folder_state_for_tests(); }

  // A form with the songs loaded, all picked, and built.
  TagForm built(const std::vector<SongTags>& songs, std::optional<std::string> root = "/music") {
    TagForm form(std::nullopt, std::move(root));
    std::vector<SongRow> rows;
    for (const auto& s : songs) {
      rows.push_back(song_row(s.id, s.current ? s.current->title : "", s.current ? s.current->album.value_or("") : ""));
      form.picked.insert(s.id);
    }
    form.load_rows(rows);
    form.set_filter("");
    form.build_fields(songs);
    return form;
  }
};

TEST_F(FormTest, LoadingFilteringAndFirstNode) {
  TagForm form(std::nullopt, std::nullopt);
  form.picked = {1, 2, 9};
  form.load_rows({song_row(1, "A", "Big Beat", 1), song_row(2, "B", "Big Beat", 2), song_row(3, "C", "Other")});
  EXPECT_EQ(form.picked, (std::set<std::int64_t>{1, 2}));
  EXPECT_THAT(form.visible, IsEmpty());  // until the filter runs
  form.rows[0].path = "/music/67/a.flac";
  form.last_pick = {1, 2};
  form.set_filter("beat 67");
  EXPECT_THAT(form.visible, ElementsAre(0u));
  EXPECT_EQ(form.last_pick, (std::pair<std::uint64_t, std::uint64_t>{0, 2}));
  form.set_filter("  ");
  EXPECT_THAT(form.visible, ElementsAre(0u, 1u, 2u));
  EXPECT_THAT(form.picked_ids(), ElementsAre(1, 2));

  EXPECT_EQ(form.first_node(), TreeKey::album_key("key-Big Beat"));
  EXPECT_EQ(form.expanded, (std::set<TreeKey>{TreeKey::album_key("key-Big Beat"), TreeKey::disc_key("key-Big Beat", 1),
                                               TreeKey::disc_key("key-Big Beat", 2)}));
  form.apply_pick({4, 0, {}, TreeKey::disc_key("key-Big Beat", 2)});
  EXPECT_EQ(form.picked, (std::set<std::int64_t>{2}));
  form.set_filter("nothing like this");
  form.expanded.clear();
  EXPECT_EQ(form.first_node(), std::nullopt);
  EXPECT_THAT(form.expanded, IsEmpty());
  EXPECT_THAT(form.field_views(), IsEmpty());  // rows but no head
}

TEST_F(FormTest, SmallViewPieces) {
  EXPECT_EQ(most_common_value({"", " ", "A", "B", "B"}), "B");
  EXPECT_EQ(most_common_value({"A", "B"}), "A");
  EXPECT_EQ(most_common_value({"a", "A", "A"}), "A");
  EXPECT_EQ(most_common_value({"", " "}), "");
  EXPECT_EQ(counts_line(1, 2), "1 album · 2 tracks");
  EXPECT_EQ(field_label("musicbrainz_albumid"), "MusicBrainz albumID");
  EXPECT_EQ(field_label("musicbrainz_"), "MusicBrainz ");
  EXPECT_EQ(field_label("ISRC"), "ISRC");  // the generic label of an unknown key
  EXPECT_EQ(field_label("isrc"), "ISRC");
  EXPECT_EQ(field_label("catalognumber"), "Catalogue number");

  TagForm form(std::nullopt, std::nullopt);
  form.load_rows({song_row(1, "A", "")});
  form.picked = {1};
  EXPECT_EQ(form.lookup_note().line, "Elsewhere not fetched for these tracks");
  EXPECT_THAT(form.lookup_note().detail, ::testing::HasSubstr("asked about this track."));
  form.fetching = true;
  EXPECT_EQ(form.lookup_note().state, 2);
}

TEST_F(FormTest, FieldRowsAndHints) {
  auto a = tags_of(1, "Intro");
  auto b = tags_of(2, "Intro ");
  auto c = tags_of(3, "Intro");
  a.tag_values = {{"MusicBrainz", "composer", "A"}, {"Last.fm", "lastfm_userplaycount", "3"}};
  b.tag_values = {{"MusicBrainz", "composer", "B"}, {"Discogs", "discogs_label", "Lbl"}};
  c.tag_values = {{"MusicBrainz", "musicbrainz_trackid", "x"}, {"You", "composer", "B"}};
  auto form = built({a, b, c});
  const auto& title = form.head->basic[0];
  EXPECT_TRUE(title.mixed);
  EXPECT_EQ(title.value, "");
  EXPECT_EQ(form.common_values[0], "Intro");
  const auto& composer = form.extra_fields[10 - 7];
  EXPECT_TRUE(composer.mixed);
  EXPECT_EQ(form.common_values[10], "B");
  EXPECT_TRUE(form.people_roles[0]);
  // Other fields: MusicBrainz keys first, read-only for its ids.
  ASSERT_GE(form.other_fields.size(), 2u);
  EXPECT_EQ(form.other_fields[0].key, "musicbrainz_trackid");
  EXPECT_TRUE(form.other_fields[0].read_only);
  EXPECT_EQ(form.other_fields[1].group, "Discogs");
  const auto views = form.other_field_views();
  EXPECT_TRUE(views[0].heading);
  EXPECT_EQ(views[0].label, "MusicBrainz");
  EXPECT_TRUE(form.fetched);

  auto only_plays = tags_of(4, "X");
  only_plays.tag_values = {{"Last.fm", "lastfm_userplaycount", "3"}};
  EXPECT_FALSE(built({only_plays}).fetched);
}

TEST_F(FormTest, HeadTitlesAndWriteNotes) {
  SongTags loose;
  loose.id = 7;
  loose.path = "/music/03 - Song Name.flac";
  auto form = built({loose});
  EXPECT_EQ(form.head->title, "Not identified · Song Name");
  EXPECT_EQ(form.head->subtitle, "Unidentified track");

  form = built({});
  EXPECT_EQ(form.head->title, "Edit tags · 0 tracks");
  EXPECT_EQ(form.head->subtitle, "Bulk edit: only the fields you change are written");
  EXPECT_TRUE(form.head->basic[0].mixed);
  EXPECT_FALSE(form.extra_fields[0].mixed);
  EXPECT_TRUE(form.head->writes_files);

  form = built({tags_of(1, "A"), tags_of(2, "B")}, std::nullopt);
  EXPECT_EQ(form.head->subtitle, "Record");
  EXPECT_EQ(form.head->write_note, "Write to file: off for the dev store");

  core::folders::set_hands_off(true, "/nonexistent-data");
  form = built({tags_of(1, "A")});
  EXPECT_EQ(form.head->write_note, "Your edits stay in Tolvar; the files stay as they are");
  EXPECT_FALSE(form.head->writes_files);
}

TEST_F(FormTest, TagBoxesFollowTheLevel) {
  auto a = tags_of(1, "A");
  a.disc = 2;
  a.text_tags = {tag("You", "genre", "medium", "Jazz"), tag("MusicBrainz", "genre", "recording", "Rock"),
                 tag("Last.fm", "genre", "release-group", "rock"), tag("File", "genre", "recording", "Soul")};
  auto form = built({a});
  EXPECT_EQ(form.tag_level, "recording");
  EXPECT_THAT(form.tag_boxes[0].chips, ElementsAre(Chip{"Soul", "File"}));
  EXPECT_EQ(form.tag_boxes[0].above, "Above this track: CD 2 adds Jazz.");
  ASSERT_EQ(form.tag_boxes[0].suggestions.size(), 1u);
  EXPECT_EQ(form.tag_boxes[0].suggestions[0].first, "Rock");
  EXPECT_THAT(form.tag_boxes[0].suggestions[0].second, ElementsAre("MB", "LFM"));

  form.single_album = true;
  form.tree_pick = TreeKey::disc_key("key-Record", 2);
  form.build_fields({a});
  EXPECT_EQ(form.tag_level, "medium");
  EXPECT_THAT(form.tag_boxes[0].chips, ElementsAre(Chip{"Jazz", "You"}));
  ASSERT_EQ(form.tag_boxes[0].gathered.size(), 1u);
  EXPECT_EQ(form.tag_boxes[0].gathered[0], (GatheredTag{"Soul", 1, 1}));
}

TEST_F(FormTest, FileValuesMergeYears) {
  const auto lists = file_values_by_field(
      {{"date", {{"1999-05-01", 2}, {"1999", 1}, {"2001", 5}}}, {"artist", {{"A", 1}, {"B", 1}, {"C", 1}, {"D", 1}, {"E", 9}}}});
  EXPECT_THAT(lists[6], ElementsAre(FileValue{"2001", 5}, FileValue{"1999", 3}));
  EXPECT_EQ(lists[1].size(), 4u);
  EXPECT_EQ(lists[1][0], (FileValue{"E", 9}));
  EXPECT_THAT(lists[5], IsEmpty());
}

TEST_F(FormTest, SettingFieldsAndAutoNumbers) {
  TagForm empty(std::nullopt, std::nullopt);
  EXPECT_EQ(empty.set_field(0, "x"), std::nullopt);

  auto form = built({tags_of(1, "One"), tags_of(2, "Two"), tags_of(3, "Three"), tags_of(4, "Four"), tags_of(5, "Five")});
  EXPECT_EQ(form.set_field(21, "x"), std::nullopt);
  form.set_field(2, "Record");
  EXPECT_FALSE(form.head->basic[2].changed);
  form.set_field(2, "record ");
  EXPECT_TRUE(form.head->basic[2].changed);
  form.set_field(2, "Record");
  EXPECT_FALSE(form.is_dirty());
  EXPECT_EQ(form.set_more("MusicBrainz_trackid", "x"), std::nullopt);

  form.rows[0].disc = form.rows[1].disc = form.rows[2].disc = 1;
  form.rows[3].disc = form.rows[4].disc = 2;
  form.set_filter("One");  // a hidden picked row is numbered all the same
  form.auto_number();
  using N = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(form.auto_numbers, (N{{1, 1}, {2, 2}, {3, 3}, {4, 1}, {5, 2}}));
  EXPECT_EQ(form.field_view(4)->value, "auto");
  EXPECT_TRUE(form.field_view(4)->ro);
  for (const char* disc : {"2", "+3"}) {
    form.set_field(8, disc);
    form.auto_number();
    EXPECT_EQ(form.auto_numbers, (N{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}})) << disc;
  }
  for (const char* disc : {"3a", "-", ""}) {
    form.set_field(8, disc);
    form.auto_number();
    EXPECT_EQ(form.auto_numbers, (N{{1, 1}, {2, 2}, {3, 3}, {4, 1}, {5, 2}})) << disc;
  }
  form.picked.clear();
  form.auto_number();
  EXPECT_THAT(form.auto_numbers, IsEmpty());
  EXPECT_NE(form.field_view(4)->value, "auto");
}

TEST_F(FormTest, ArtistPeopleBox) {
  auto form = built({tags_of(1, "Song", "Main")});
  EXPECT_THAT(form.artist_people, ElementsAre(Person{"Main", false}));
  EXPECT_EQ(form.box_commit(0, " Guest "), (BoxChange{3, true}));
  EXPECT_EQ(form.head->basic[1].value, "Main feat. Guest");
  EXPECT_THAT(form.artist_people, ElementsAre(Person{"Main", false}, Person{"Guest", true}));
  form.box_commit(0, "GUEST");
  EXPECT_EQ(form.artist_people.size(), 2u);
  EXPECT_FALSE(form.accept_people("artist", "guest"));  // already there: nothing changed
  form.box_chip(0, 0, 0);  // the only main person goes
  EXPECT_EQ(form.head->basic[1].value, "Guest");

  form.set_artist_people({{"A, B", true}});
  form.box_chip(0, 0, 2);
  EXPECT_THAT(form.artist_people, ElementsAre(Person{"A", true}, Person{"B", true}));
  EXPECT_FALSE(form.person_left("artist", 0));

  // The title names a featured artist the credit lacks: offered under Artist.
  form.set_field(0, "Song (feat. Z)");
  const auto matches = form.field_match_views();
  ASSERT_GE(matches.size(), 2u);
  EXPECT_THAT(matches[1].second,
              ::testing::Contains(FieldMatch{"title", "Featured artists named in the title", "Z"}));

  // accept_value on the Artist field re-derives the people.
  form.accept_value(1, "X feat. Y");
  EXPECT_THAT(form.artist_people, ElementsAre(Person{"X", false}, Person{"Y", true}));
}

TEST_F(FormTest, OtherPeopleFields) {
  auto form = built({tags_of(1, "Song")});
  EXPECT_THAT(*form.field_value("album_artist"), IsEmpty());
  form.set_field(3, "  The Whole Text  ");
  EXPECT_THAT(*form.field_value("album_artist"), ElementsAre(Person{"The Whole Text", false}));
  form.set_people("album_artist", {{"A", false}, {"B", true}, {"C", false}});
  EXPECT_EQ(form.head->basic[3].value, "A, B & C");
  EXPECT_THAT(*form.field_value("album_artist"),
              ElementsAre(Person{"A", false}, Person{"B", false}, Person{"C", false}));

  form.set_field(10, " A ;; B; ");
  EXPECT_THAT(*form.field_value("composer"), ElementsAre(Person{"A", false}, Person{"B", false}));
  form.set_field(10, "X, Y");
  EXPECT_TRUE(form.people_split("composer", 0));
  EXPECT_EQ(form.extra_fields[3].value, "X; Y");
  EXPECT_TRUE(form.accept_people("composer", "x"));  // already there, any case
  EXPECT_EQ(form.extra_fields[3].value, "X; Y");
  EXPECT_FALSE(form.people_role("composer", 0));
  EXPECT_TRUE(form.people_remove("composer", 0));
  EXPECT_EQ(form.extra_fields[3].value, "Y");
  EXPECT_EQ(form.field_value("nobody"), std::nullopt);

  form.set_field(1, "M feat. G");
  EXPECT_TRUE(form.people_split("artist", 0) == false);  // artist people come from the text
}

TEST_F(FormTest, SuggestionsAndKeys) {
  auto form = built({tags_of(1, "Song", "Zed")});
  std::vector<SongRow> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(song_row(10 + i, "t", "a"));
  for (auto& r : rows) r.artist = "Aaron";
  rows[0].album_artist = rows[1].album_artist = rows[2].album_artist = "Rolf";
  rows[3].album_artist = rows[4].album_artist = "Rose";
  rows.push_back(song_row(20, "t", "a"));
  rows.back().artist = "Rose";
  form.load_rows(rows);
  form.box_draft(0, "ro");
  const auto s = form.box_suggestions(0);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0], (BoxSuggestion{"Rolf", "as featured"}));  // Zed is the main artist already
  EXPECT_EQ(s[1].text, "Rose");
  EXPECT_EQ(s[2].text, "Aaron");
  form.box_key(0, -1);
  EXPECT_EQ(form.box_highlight[0], 2u);
  EXPECT_TRUE(form.box_keyed[0]);
  form.box_key(0, 1);
  EXPECT_EQ(form.box_highlight[0], 0u);
  const auto view = form.boxes_view();
  EXPECT_EQ(view.ac[0][0], (SuggestionView{"Ro", "lf", "as featured"}));
  EXPECT_EQ(view.ghost[0], "lf");
  form.box_draft(0, " ");
  EXPECT_THAT(form.box_suggestions(0), IsEmpty());
  form.box_key(0, 0);  // Escape
  EXPECT_EQ(form.drafts[0], "");
}

TEST_F(FormTest, TagBoxConfirmsBeforeEnteringAnUnknownSpelling) {
  auto form = built({tags_of(1, "Song")});
  form.reset_tag_lookups({{"Electronic", "Rock"}, {}, {}});
  form.box_draft(1, "electrnic");
  // First Enter: asks, enters nothing.
  EXPECT_EQ(form.box_enter(1, "electrnic"), (BoxChange{1, true}));
  EXPECT_THAT(form.tag_boxes[0].chips, IsEmpty());
  EXPECT_THAT(form.box_suggestions(1),
              ElementsAre(BoxSuggestion{"Electronic", "did you mean?"}, BoxSuggestion{"electrnic", "new"}));
  // Second Enter takes the first close spelling.
  EXPECT_EQ(form.box_enter(1, "electrnic").kind, 2);
  EXPECT_THAT(form.tag_boxes[0].chips, ElementsAre(Chip{"Electronic", "you"}));
  // A known spelling enters at once, a new tag as typed.
  form.box_draft(1, "rock");
  form.box_enter(1, "rock");
  form.box_draft(1, "Space  Jazz");
  form.box_enter(1, "Space  Jazz");
  EXPECT_THAT(form.tag_boxes[0].chips,
              ElementsAre(Chip{"Electronic", "you"}, Chip{"Rock", "you"}, Chip{"Space Jazz", "you"}));
  EXPECT_TRUE(form.is_dirty());
  EXPECT_EQ(form.box_key(1, 2).kind, 2);  // Backspace on an empty draft drops the last chip
  EXPECT_EQ(form.tag_boxes[0].chips.size(), 2u);
}

TEST_F(FormTest, ChipActionsOnGatheredTags) {
  auto form = built({tags_of(1, "Song")});
  form.tag_boxes[0].gathered = {{"Soul", 2, 3}};
  form.tag_boxes[0].saved_chips = {{"Rock", "File"}};
  form.tag_boxes[0].chips = {{"Rock", "File"}};
  EXPECT_EQ(form.box_chip(1, 0, 0).kind, 0);  // a gathered entry can't be removed
  EXPECT_EQ(form.box_chip(1, 0, 3).kind, 2);
  EXPECT_THAT(form.tag_boxes[0].chips, ElementsAre(Chip{"Rock", "File"}, Chip{"Soul", "you"}));
  form.add_tag(0, "ROCK");  // already a chip
  EXPECT_EQ(form.tag_boxes[0].chips.size(), 2u);
  form.tag_boxes[0].chips.erase(form.tag_boxes[0].chips.begin());
  form.add_tag(0, "rock");  // takes the loaded chip's spelling and source
  EXPECT_EQ(form.tag_boxes[0].chips.back(), (Chip{"Rock", "File"}));
}

TEST_F(FormTest, RowPicks) {
  TagForm form(std::nullopt, std::nullopt);
  form.load_rows({song_row(1, "a", "A"), song_row(2, "b", "A"), song_row(3, "c", "B"), song_row(4, "d", "A")});
  form.set_filter("");
  auto pick = form.row_pick(2, false, true);  // no anchor yet
  EXPECT_EQ(pick.ids, (std::set<std::int64_t>{3}));
  EXPECT_EQ(pick.value, 2u);
  form.apply_pick(pick);
  EXPECT_EQ(form.row_pick(0, false, true).ids, (std::set<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(form.row_pick(2, true, false).ids, (std::set<std::int64_t>{}));
  EXPECT_EQ(form.click_row(2, false, false), std::nullopt);
  EXPECT_EQ(form.last_pick, (std::pair<std::uint64_t, std::uint64_t>{1, 2}));

  form.picked = {1, 2, 3, 4};
  const auto target = form.cover_target();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->album_line, "A · and 2 more albums");
  EXPECT_EQ(target->note, "Change cover… works on the first song's album.");

  form.set_filter("a");
  form.tree_pick = TreeKey::album_key("key-A");
  EXPECT_THAT(form.release_targets(), ElementsAre(1, 2, 4));
  EXPECT_EQ(form.tree_pick_for("a:key-A"), std::nullopt);
  EXPECT_EQ(form.tree_pick_for("a:key-B"), TreeKey::album_key("key-B"));
}

TEST_F(FormTest, EditRecordChecksAndTargets) {
  auto form = built({tags_of(1, "One"), tags_of(2, "Two")});
  struct Case {
    std::size_t field;
    const char* text;
    std::string error;
  };
  const std::vector<Case> bad = {{6, "99", "Year needs four digits."},
                                 {6, "19999", "Year needs four digits."},
                                 {6, "\xd9\xa1\xd9\xa9\xd9\xa9\xd9\xa9", "Year needs four digits."},
                                 {4, "7a", "Track no. must be a number, not \"7a\""},
                                 {4, "+", "Track no. must be a number, not \"+\""}};
  for (const auto& c : bad) {
    auto f = form;
    f.set_field(c.field, c.text);
    f.parked_pick = Pick{};
    EXPECT_EQ(f.save([](const TagEdit&) { return true; }), (SaveStart{1, c.error})) << c.text;
    EXPECT_FALSE(f.parked_pick);
    EXPECT_EQ(f.head->basic[c.field].value, c.text);  // the edits stay to be corrected
  }
  form.set_field(6, " 1999 ");
  form.set_field(4, "-3");
  form.set_field(0, " ");  // emptying a basic field saves nothing
  form.set_field(11, " ");  // an extra field emptied is saved empty
  auto edit = std::get<TagEdit>(form.edit_record());
  EXPECT_EQ(edit.fields.year, "1999");
  EXPECT_EQ(edit.fields.track_no, -3);
  EXPECT_EQ(edit.fields.title, std::nullopt);
  ASSERT_EQ(edit.field_sets.size(), 2u);
  EXPECT_EQ(edit.field_sets[0].field, "comment");
  EXPECT_EQ(edit.field_sets[0].value, "");
  EXPECT_THAT(edit.tracks, ElementsAre(1, 2));

  TagForm album(std::nullopt, std::nullopt);
  album.single_album = true;
  album.load_rows({song_row(1, "a", "A", 1), song_row(2, "b", "A", 2), song_row(3, "c", "A", 2),
                   song_row(4, "d", "B", 2), song_row(5, "e", "", 2, {}, " ")});
  album.rows[4].album_key = "";
  EXPECT_THAT(album.edit_targets("totaltracks", {2}), ElementsAre(2, 3));
  EXPECT_THAT(album.edit_targets("totaldiscs", {2}), ElementsAre(2, 1, 3));
  EXPECT_THAT(album.edit_targets("comment", {2}), ElementsAre(2));
  album.single_album = false;
  EXPECT_THAT(album.edit_targets("totaltracks", {2}), ElementsAre(2));
}

TEST_F(FormTest, RemovedChipsDeleteEveryRawNameAndHideTheFilesCopies) {
  auto a = tags_of(1, "A");
  a.text_tags = {tag("You", "genre", "recording", "Hip-Hop"), tag("File", "genre", "recording", "hip hop ")};
  auto form = built({a});
  ASSERT_EQ(form.tag_boxes[0].chips.size(), 1u);
  form.box_chip(1, 0, 0);
  auto edit = std::get<TagEdit>(form.edit_record());
  using core::store::LevelTag;
  using core::store::TagTriple;
  EXPECT_THAT(edit.fields.remove_at, ElementsAre(LevelTag{"genre", "recording", "Hip-Hop"},
                                                 LevelTag{"genre", "recording", "hip hop "}));
  EXPECT_THAT(edit.fields.remove,
              ElementsAre(TagTriple{"File", "genre", "Hip-Hop"}, TagTriple{"File", "genre", "hip hop "}));
}

TEST_F(FormTest, SaveUndoAndTheQuestion) {
  auto form = built({tags_of(1, "One")});
  int sent = 0;
  const EditSubmitter ok = [&](const TagEdit&) { return ++sent, true; };
  EXPECT_EQ(form.save(ok), SaveStart{});  // clean
  EXPECT_EQ(form.undo(ok), SaveStart{});  // nothing to undo
  form.set_field(0, "New");
  // A pick on a dirty form waits for the answer.
  EXPECT_EQ(form.request_pick({0, 0, {1}, {}}), std::nullopt);
  ASSERT_TRUE(form.parked_pick);
  EXPECT_EQ(form.save(ok), (SaveStart{3, "Saving · re-embedding text · re-charting…"}));
  EXPECT_EQ(form.save(ok), SaveStart{});  // one in flight
  EXPECT_EQ(sent, 1);
  form.pending_undo = TagEdit{};  // as the undo builder would leave it
  auto out = form.save_result(false, "Saved 1 change on 1 track · 1 re-embedded");
  EXPECT_EQ(out.next, 4);  // the parked pick was applied
  EXPECT_TRUE(out.can_undo);
  EXPECT_FALSE(form.parked_pick);
  EXPECT_EQ(form.save_result(false, "late"), SaveOutcome{});  // nothing in flight

  EXPECT_EQ(form.undo(ok).code, 3);
  EXPECT_FALSE(form.undo_record);
  out = form.save_result(false, "Saved 1 change on 1 track · 1 re-embedded");
  EXPECT_EQ(out.text, "Undone · Saved 1 change on 1 track · 1 re-embedded");
  EXPECT_FALSE(out.can_undo);

  form.set_field(0, "Other");
  form.save(ok);
  form.pending_undo = TagEdit{};
  out = form.save_result(true, "disk full");
  EXPECT_EQ(out, (SaveOutcome{"Couldn't save: disk full", true, false, 1}));
  EXPECT_TRUE(form.is_dirty());
  form.save(ok);
  form.pending_undo = TagEdit{};
  out = form.save_result(true, "Saved in Tolvar, but 1 file wasn't written");
  EXPECT_EQ(out.next, 4);
  EXPECT_TRUE(out.can_undo);
  EXPECT_EQ(form.save_note, "Saved in Tolvar, but 1 file wasn't written");

  const EditSubmitter closed = [](const TagEdit&) { return false; };
  form.set_field(0, "Third");
  EXPECT_EQ(form.save(closed).code, 2);
  EXPECT_FALSE(form.saving);

  // The question: Keep editing drops the pick, Discard carries it out.
  form.request_pick({0, 0, {1}, {}});
  EXPECT_FALSE(form.answer(0).pick);
  EXPECT_FALSE(form.parked_pick);
  EXPECT_TRUE(form.is_dirty());
  EXPECT_FALSE(form.answer(2).pick);  // nothing parked
  form.request_pick({0, 0, {1}, {}});
  EXPECT_TRUE(form.answer(1).save);
  EXPECT_TRUE(form.answer(2).pick);
  EXPECT_FALSE(form.head);
}

TEST_F(FormTest, RefreshRemoveTargetsAndSourceTags) {
  auto form = built({tags_of(1, "One")});
  EXPECT_EQ(form.take_refresh(), 2);
  form.fetching = true;
  EXPECT_EQ(form.take_refresh(), 1);
  form.picked.clear();
  EXPECT_EQ(form.remove_targets(), (std::pair<std::vector<std::int64_t>, std::string>{{}, "0 tracks"}));
  form.picked = {1};
  EXPECT_EQ(form.remove_targets().second, "One");

  form.head->tag_tally = {{"MusicBrainz", "genre", "Rock", 1, 1}, {"Last.fm", "genre", "Rock", 1, 1}};
  form.toggle_source_tag("*", "genre", "Jazz");
  EXPECT_THAT(form.head->switched_off, IsEmpty());
  form.toggle_source_tag("*", "genre", "Rock");
  EXPECT_EQ(form.head->switched_off.size(), 2u);
  form.toggle_source_tag("*", "genre", "Rock");
  EXPECT_THAT(form.head->switched_off, IsEmpty());
  form.add_genre("Free");
  form.toggle_source_tag("You", "tag", "Free");
  EXPECT_THAT(form.head->typed_tags, IsEmpty());
}

TEST_F(FormTest, SaveSummaries) {
  TagForm none(std::nullopt, std::nullopt);
  EXPECT_EQ(none.save_summary(false, true), (SaveSummary{"", "Save", false}));

  auto one = built({tags_of(1, "One")});
  EXPECT_EQ(one.save_summary(false, true).summary, "Editing 1 song. No changes yet.");
  one.set_field(0, "New");
  one.set_field(6, "2001");
  EXPECT_EQ(one.save_summary(false, true),
            (SaveSummary{"Saves Title, Year on 1 song · also written into 1 file", "Save 1 song", true}));
  EXPECT_EQ(one.save_summary(true, true).summary,
            "Saves Title, Year on 1 song · Your edits stay in Tolvar; the files stay as they are");
  EXPECT_EQ(one.save_summary(false, false).summary,
            "Saves Title, Year on 1 song · Write into files is off: the files stay as they are");

  auto three = built({tags_of(1, "A"), tags_of(2, "B"), tags_of(3, "C")});
  EXPECT_EQ(three.save_summary(false, true).summary,
            "Editing 3 songs. No changes yet. Fields showing <keep> differ between the songs; type to set them for "
            "all.");
  three.head->switched_off = {{"MusicBrainz", "genre", "Rock"}, {"Last.fm", "genre", "Pop"}};
  three.head->typed_tags = {"Free"};
  EXPECT_THAT(three.save_summary(false, true).summary, ::testing::StartsWith("Saves 3 genre changes on 3 songs"));
  three.head->switched_off.clear();
  EXPECT_THAT(three.save_summary(false, true).summary, ::testing::StartsWith("Saves 1 genre change on"));
}

TEST_F(FormTest, AlbumRunsTicksAndNumbers) {
  TagForm form(std::nullopt, std::nullopt);
  form.load_rows({song_row(1, "a", "A", 1, 1), song_row(2, "b", "A", 2, 5), song_row(3, "c", "B", {}, {}),
                  song_row(4, "d", "A", 1, 2)});
  form.set_filter("");
  EXPECT_THAT(form.album_runs(), ElementsAre(AlbumRun{0, 2}, AlbumRun{2, 3}, AlbumRun{3, 4}));
  form.picked = {1};
  EXPECT_EQ(form.album_tick(1), (std::set<std::int64_t>{1, 2, 4}));  // partly picked: all, hidden ones too
  form.picked = {1, 2, 4};
  EXPECT_EQ(form.album_tick(0), (std::set<std::int64_t>{}));
  const auto view = form.summary_view();
  EXPECT_EQ(view[0].number, "1-01");
  EXPECT_EQ(view[1].number, "2-05");
  EXPECT_EQ(view[2].number, "\u2014");
  EXPECT_EQ(view[0].album_header, "A");
  EXPECT_EQ(view[0].run_line, "Artist · 2 songs");
  EXPECT_EQ(view[0].disc_header, "Disc 1");
  EXPECT_EQ(view[1].disc_header, "Disc 2");
  EXPECT_EQ(view[0].tick, 2);
  EXPECT_TRUE(view[0].disc_end);

  TagForm flat(std::nullopt, std::nullopt);
  flat.load_rows({song_row(1, "a", "A", 1, 3), song_row(2, "b", "A", {}, 4)});
  flat.set_filter("");
  EXPECT_EQ(flat.summary_view()[0].number, "03");
}


TEST_F(FormTest, AlbumLevelGathersPeopleAndTags) {
  auto a = tags_of(1, "A", "Band feat. Guest");
  auto b = tags_of(2, "B", "Band feat. guest");
  for (auto* s : {&a, &b}) {
    s->tag_values = {{"MusicBrainz", "artists", "Band"}, {"MusicBrainz", "artists", s == &a ? "Guest" : "guest"}};
    s->text_tags = {tag("File", "genre", "recording", "Rock")};
  }
  b.disc = 2;
  TagForm form(std::nullopt, std::nullopt);
  form.single_album = true;
  form.load_rows({song_row(1, "A", "Record", 1), song_row(2, "B", "Record", 2)});
  form.set_filter("");
  form.picked = {1, 2};
  form.tree_pick = TreeKey::album_key("key-Record");
  form.build_fields({a, b});
  EXPECT_EQ(form.tag_level, "release-group");
  using P = std::vector<std::pair<std::string, std::size_t>>;
  EXPECT_EQ(form.gathered_people, (P{{"Guest", 2}}));
  EXPECT_THAT(form.gathered_people_chips(), ElementsAre(ChipView{"Guest", "", "2/2", false, false, true}));
  EXPECT_EQ(form.gathered_note(), "Gathered from 2 tracks. Each is its own artist, linked to the tracks they're on.");
  EXPECT_EQ(form.tag_box_heads().note, "Gathered from 2 CDs · 2 tracks, plus anything added here");
  ASSERT_EQ(form.tag_boxes[0].gathered.size(), 1u);
  EXPECT_EQ(form.tag_boxes[0].gathered[0], (GatheredTag{"Rock", 2, 2}));
  // Album totals are hinted from the album's rows.
  EXPECT_EQ(form.common_values[7], "1");
  EXPECT_EQ(form.common_values[9], "2");
  form.toggle_tag(0, "rock");
  EXPECT_THAT(form.tag_boxes[0].chips, ElementsAre(Chip{"Rock", "you"}));
  form.toggle_tag(0, "ROCK");
  EXPECT_THAT(form.tag_boxes[0].chips, IsEmpty());
}

TEST_F(FormTest, PeopleFromTextKeepsKnownNamesWhole) {
  EXPECT_THAT(people_from_text("Simon & Garfunkel feat. X", {}, {{"Simon & Garfunkel", false}}),
              ElementsAre(Person{"Simon & Garfunkel", false}, Person{"X", true}));
  EXPECT_THAT(people_from_text("A, B", {}, {{"A", true}, {"B", true}}),
              ElementsAre(Person{"A", true}, Person{"B", true}));
  EXPECT_THAT(people_from_text("  ", {"A"}, {}), IsEmpty());
}


TEST_F(FormTest, TagBoxSuggestionsComeFromTheBackgroundLookup) {
  auto form = built({tags_of(1, "Song")});
  form.reset_tag_lookups({{"Rock", "Rockabilly", "Pop"}});
  form.add_tag(0, "rock");  // the vocabulary's spelling of a known tag
  EXPECT_THAT(form.tag_boxes[0].chips, ElementsAre(Chip{"Rock", "you"}));
  const auto request = form.box_draft(1, "roc");
  ASSERT_TRUE(request);
  EXPECT_THAT(request->chips, ElementsAre("Rock"));
  EXPECT_FALSE(form.box_draft(0, "x"));
  run_tag_lookup(*request);
  // Chips already in the box are left out; counts are the names' uses.
  EXPECT_THAT(form.box_suggestions(1), ElementsAre(BoxSuggestion{"Rockabilly", "1"}));
  EXPECT_EQ(form.box_key(1, 0).kind, 1);  // Escape clears the slot too
  EXPECT_THAT(form.box_suggestions(1), IsEmpty());
}

}  // namespace
}  // namespace tolvar::engine::tags

#include "meta/services/musicbrainz_records.h"

#include <gtest/gtest.h>

#include "meta/services/http_client.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::services {
namespace {

using nlohmann::json;
using pipeline::DetailField;
using pipeline::MetaSource;
using pipeline::TagRow;

// A recording answer in the web service's shape, trimmed to what matters:
// two releases of one group and a compilation, each listing the recording's
// own track under "media"."track".
json recording_answer() {
  return json::parse(R"({
    "id": "rec-1",
    "title": "Blue Road",
    "length": 215400,
    "disambiguation": "",
    "first-release-date": "1999-04-01",
    "artist-credit": [
      {"name": "Ann Example", "joinphrase": " & ",
       "artist": {"id": "art-1", "name": "Ann Example", "sort-name": "Example, Ann", "type": "Person"}},
      {"name": "The Rovers", "joinphrase": "",
       "artist": {"id": "art-2", "name": "The Rovers", "sort-name": "Rovers, The"}}
    ],
    "releases": [
      {"id": "rel-comp", "title": "Road Songs", "status": "Official", "date": "2003",
       "release-group": {"id": "rg-comp", "primary-type": "Album", "secondary-types": ["Compilation"]},
       "artist-credit": [{"name": "Various Artists", "joinphrase": "", "artist": {"id": "va"}}],
       "media": [{"position": 1, "format": "CD", "track-count": 20, "track-offset": 11,
                  "track": [{"id": "t-c", "number": "12", "title": "Blue Road", "position": 12}]}]},
      {"id": "rel-2", "title": "Blue Road", "status": "Official", "date": "1999-04-01",
       "release-group": {"id": "rg-1", "primary-type": "Album", "secondary-types": []},
       "artist-credit": [{"name": "Ann Example", "joinphrase": " & ", "artist": {"id": "art-1"}},
                         {"name": "The Rovers", "joinphrase": "", "artist": {"id": "art-2"}}],
       "media": [{"position": 1, "format": "CD", "track-count": 10,
                  "track": [{"id": "t-2", "number": "3", "title": "Blue Road", "position": 3}]}]},
      {"id": "rel-1", "title": "Blue Road", "status": "Official", "date": "1999",
       "release-group": {"id": "rg-1", "primary-type": "Album"},
       "artist-credit": [{"name": "Ann Example", "joinphrase": "", "artist": {"id": "art-1"}}],
       "media": [{"position": 1, "format": "Vinyl", "track-count": 10,
                  "track": [{"id": "t-1", "number": "A3", "title": "Blue Road"}]},
                 {"position": 2, "format": "Vinyl",
                  "track": [{"id": "t-1b", "number": "+7", "title": "Blue Road"}]}]}
    ]
  })");
}

TEST(RecordingMatches, AreBuiltOnTheBestRelease) {
  const RecordingMatch m = recording_first_release(recording_answer());
  // rel-1 and rel-2 both score 7; the year alone sorts before the full date.
  EXPECT_EQ(m.release_id, "rel-1");
  EXPECT_EQ(m.track_no, 7);  // "A3" is no number, so the second medium's "+7" counts
  EXPECT_DOUBLE_EQ(*m.length, 215.4);
  EXPECT_EQ(m.recording_id, "rec-1");
  EXPECT_EQ(m.title, "Blue Road");
  EXPECT_EQ(m.artist, "Ann Example");
  EXPECT_EQ(m.artist_id, "art-1");
  EXPECT_EQ(m.album, "Blue Road");
  EXPECT_EQ(m.album_artist, "Ann Example");
  EXPECT_EQ(m.album_credits, (std::vector<CreditPart>{{"Ann Example", "", "art-1"}}));
  EXPECT_EQ(m.release_group_id, "rg-1");
  EXPECT_FALSE(m.title_override);
  EXPECT_EQ(m.score, 0);

  const RecordingMatch on2 = match_on_release_id(recording_answer(), "rel-2");
  EXPECT_EQ(on2.release_id, "rel-2");
  EXPECT_EQ(on2.track_no, 3);
  EXPECT_EQ(on2.album_artist, "Ann Example & The Rovers");
  EXPECT_EQ(on2.score, 100);
  EXPECT_EQ(match_on_release_id(recording_answer(), "elsewhere").release_id, "rel-1");

  const RecordingMatch hinted = release_from_recording(m, "road songs");
  EXPECT_EQ(hinted.release_id, "rel-comp");
  EXPECT_EQ(hinted.track_no, 12);
  EXPECT_EQ(match_without_release(hinted).album, std::nullopt);
}

TEST(RecordingMatches, AnAnswerWithoutReleasesOrWithStrangeMembersReadsAsEmpty) {
  const RecordingMatch bare = recording_first_release(json::parse(R"({"id": "rec-1", "title": "T", "releases": []})"));
  EXPECT_FALSE(bare.album || bare.release_id || bare.release_group_id || bare.track_no || bare.album_artist);
  EXPECT_TRUE(bare.album_credits.empty());

  const json odd = json::parse(R"({
    "id": 17, "title": ["x"], "length": "long", "score": -5, "surprise": {"nested": true},
    "artist-credit": {"name": "not a list"},
    "releases": [{"id": "r", "title": 5, "media": "none", "artist-credit": "x", "release-group": []}, 3, null]
  })");
  const RecordingMatch m = recording_first_release(odd);
  EXPECT_EQ(m.recording_id, "");
  EXPECT_EQ(m.title, "");
  EXPECT_FALSE(m.length);
  EXPECT_EQ(m.score, 0);
  EXPECT_EQ(m.artist, "");
  EXPECT_EQ(m.release_id, "r");
  EXPECT_FALSE(m.album || m.track_no || m.album_artist || m.release_group_id);
  EXPECT_EQ(recording_first_release(json("just text")).recording_id, "");
  EXPECT_EQ(recording_first_release(json::parse(R"({"score": 87})")).score, 87);
}

TEST(ReleaseScores, WeighTheHintStatusAndType) {
  struct Case {
    std::optional<std::string_view> hint;
    const char* entry;
    std::int32_t score;
  };
  for (const auto& c : std::vector<Case>{
           {" blue ROAD  ", R"({"title": "Blue Road", "status": "Official",
                              "release-group": {"primary-type": "Album"}})", 1 + 8 + 4 + 3},
           {std::nullopt, R"({"title": "Blue Road", "release-group": {"primary-type": "Album",
                               "secondary-types": ["Live"]}})", 1},
           {"Blue", R"({"title": "Blue Road", "status": "Promotion"})", 8},
           {"Blue Road Live", R"({"title": "Blue Road"})", 5},  // 8 × 2/3 rounds to 5
           {"The", R"({"title": "the"})", 1},                   // equal, but no words
           {"Blue", R"({"status": "official", "release-group": {"primary-type": "album"}})", 0},
       }) {
    EXPECT_EQ(release_score(c.hint, json::parse(c.entry)), c.score) << c.entry;
  }
}

TEST(ReleaseChoice, GoesByScoreThenEarliestDateThenOrder) {
  const json releases = json::parse(R"([
    {"id": "undated", "status": "Official"},
    {"id": "full", "status": "Official", "date": "2001-05-02"},
    {"id": "year", "status": "Official", "date": "2001"},
    {"id": "year-too", "status": "Official", "date": "2001"},
    {"id": "empty-date", "status": "Official", "date": ""}
  ])");
  EXPECT_EQ((*pick_release(releases, std::nullopt))["id"], "year");
  EXPECT_EQ(pick_release(json::array(), std::nullopt), nullptr);
  EXPECT_EQ(pick_release(json::object(), std::nullopt), nullptr);
  EXPECT_EQ((*pick_release(json::parse(R"([{"id": "a"}, {"id": "b", "date": "9999"}])"), std::nullopt))["id"], "a");
}

json release_answer() {
  return json::parse(R"q({
    "id": "rel-9", "title": "Blue Road (Deluxe)", "status": "Official", "date": "2019-01-01",
    "release-group": {"id": "rg-1", "primary-type": "Album"},
    "artist-credit": [{"name": "Ann Example", "joinphrase": "", "artist": {"id": "art-1"}}],
    "label-info": [{"catalog-number": "X-1", "label": {"name": "Blue Note"}}],
    "media": [
      {"position": 1, "format": "CD", "track-count": 2, "tracks": [
        {"id": "t1", "position": 1, "number": "1", "title": "Intro", "recording": {"id": "rec-0", "title": "Intro"}},
        {"id": "t2", "position": 2, "number": "2", "title": "Other", "recording": {"id": "rec-x"}}]},
      {"position": 2, "format": "CD", "track-count": 3, "tracks": [
        {"id": "t3", "position": 1, "number": "1", "title": "Blue Road",
         "recording": {"id": "rec-1", "title": "Blue Road", "length": 215000,
                       "artist-credit": [{"name": "Ann Example", "joinphrase": "", "artist": {"id": "art-1"}}]}}]}
    ]
  })q");
}

TEST(Placement, MovesAMatchOntoTheReleasesTrack) {
  RecordingMatch m = recording_first_release(recording_answer());
  m.score = 42;
  const RecordingMatch before = m;

  auto placed = place_on_release(m, release_answer());
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->release_id, "rel-9");
  EXPECT_EQ(placed->track_no, 1);
  EXPECT_EQ(placed->album, "Blue Road (Deluxe)");
  EXPECT_EQ(placed->score, 42);
  const json& releases = placed->answer["releases"];
  ASSERT_EQ(releases.size(), 4u);
  const json& entry = releases.back();
  EXPECT_FALSE(entry.contains("label-info"));
  ASSERT_EQ(entry["media"].size(), 1u);
  EXPECT_EQ(entry["media"][0]["position"], 2);
  EXPECT_EQ(entry["media"][0]["tracks"], json::array({release_answer()["media"][1]["tracks"][0]}));
  EXPECT_EQ(m.answer, before.answer);  // the caller's match is untouched

  // Placing again on the same release replaces that release's entry.
  auto again = place_on_release(*placed, release_answer());
  EXPECT_EQ(again->answer["releases"].size(), 4u);

  RecordingMatch elsewhere = m;
  elsewhere.recording_id = "rec-none";
  EXPECT_FALSE(place_on_release(elsewhere, release_answer()));

  auto by_answer = match_on_release_answer(recording_answer(), release_answer());
  ASSERT_TRUE(by_answer);
  EXPECT_EQ(by_answer->score, 100);

  auto from_track = match_for_release_track(release_answer()["media"][1]["tracks"][0], release_answer());
  ASSERT_TRUE(from_track);
  EXPECT_EQ(from_track->recording_id, "rec-1");
  EXPECT_DOUBLE_EQ(*from_track->length, 215.0);
  EXPECT_EQ(from_track->release_id, "rel-9");
  EXPECT_EQ(from_track->answer["releases"].size(), 1u);
  EXPECT_FALSE(match_for_release_track(json::parse(R"({"recording": {"title": "no id"}})"), release_answer()));
  // A track whose recording isn't on the release answer given gives none.
  EXPECT_FALSE(match_for_release_track(json::parse(R"({"recording": {"id": "rec-elsewhere"}})"), release_answer()));
}

TEST(Placement, ReleaseListsAreEditedInPlace) {
  RecordingMatch m = recording_first_release(recording_answer());
  merge_recording_releases(m, json::parse(R"q({"id": "rec-1", "title": "Blue Road (new)", "releases": []})q"));
  EXPECT_EQ(m.answer["title"], "Blue Road (new)");
  EXPECT_EQ(recording_release_titles(m), (std::vector<std::string>{"Road Songs", "Blue Road", "Blue Road"}));

  json releases = json::parse(R"([{"id": "a"}, {"title": "no id"}, {"id": "b"}, {"id": "a"}, {"id": 3}])");
  drop_release_by_id(releases, "a");
  EXPECT_EQ(releases, json::parse(R"([{"title": "no id"}, {"id": "b"}, {"id": 3}])"));
  drop_release_by_id(releases, std::nullopt);
  EXPECT_EQ(releases, json::parse(R"([{"id": "b"}])"));

  EXPECT_EQ(release_tracks_of(release_answer()).size(), 3u);
  EXPECT_EQ(release_track_count(release_answer()), 5);
  EXPECT_EQ(release_track_count(json::parse(R"({"media": [{"tracks": [{}, {}]}, {"track-count": "3"}, {}]})")), 2);
  EXPECT_EQ(release_track_count(json::object()), 0);
}

TEST(Credits, ComeFromRelationsAndWorkRelations) {
  const json answer = json::parse(R"({"relations": [
    {"type": "vocal", "attributes": ["lead vocals", "background vocals"], "artist": {"name": "Ann Example"}},
    {"type": "vocal", "attributes": [], "artist": {"name": " Bo Example "}},
    {"type": "instrument", "attributes": ["Guitar"], "artist": {"name": "Cy"}},
    {"type": "instrument", "artist": {"name": "Di"}},
    {"type": "PRODUCER", "artist": {"name": "Ed"}},
    {"type": "producer", "artist": {"name": "Ed"}},
    {"type": "mix", "artist": {"name": "   "}},
    {"type": "performance", "work": {"title": "Blue Road", "relations": [
      {"type": "composer", "artist": {"name": "Fay"}},
      {"type": "lyricist", "artist": {"name": "Gil"}},
      {"type": "publisher", "artist": {"name": "Label Ltd"}},
      {"type": "writer", "artist": {}}]}}
  ]})");
  std::vector<std::string> texts;
  for (const auto& row : relation_credits(answer, 0.5f)) {
    EXPECT_EQ(row.kind, "credit");
    EXPECT_EQ(row.level, "recording");
    EXPECT_EQ(row.weight, 0.5f);
    EXPECT_EQ(row.source, MetaSource::MusicBrainz);
    texts.push_back(row.name);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"lead vocals: Ann Example", "background vocals: Ann Example",
                                             "vocals: Bo Example", "guitar: Cy", "instrument: Di", "producer: Ed",
                                             "composer: Fay", "lyricist: Gil"}));
}

TEST(Tags, ArtistTagsComeOnlyFromWideAnswers) {
  json answer = json::parse(R"({
    "genres": [{"name": "folk", "count": 2}],
    "artist-credit": [{"artist": {"id": "art-1", "name": "Ann"}}],
    "releases": [{"artist-credit": [{"artist": {"id": "art-1", "genres": [{"name": "jazz", "count": 4}],
                                                "tags": [{"name": "smooth", "count": 1}]}}]}]
  })");
  EXPECT_EQ(recording_tags(answer), (std::vector<TagRow>{{"folk", "genre", "recording", 2.0f, MetaSource::MusicBrainz}}));
  EXPECT_FALSE(artist_tags_from_answer(answer, "art-1"));
  answer["_tolvar_wide"] = true;
  EXPECT_TRUE(is_wide_answer(answer));
  EXPECT_EQ(artist_tags_from_answer(answer, "art-1"),
            (std::vector<TagRow>{{"jazz", "genre", "artist", 4.0f, MetaSource::MusicBrainz},
                                 {"smooth", "tag", "artist", 1.0f, MetaSource::MusicBrainz}}));
  EXPECT_FALSE(artist_tags_from_answer(answer, "art-2"));
  answer["_tolvar_wide"] = "true";
  EXPECT_FALSE(is_wide_answer(answer));
}

TEST(Names, SortNamesTurnRoundAtOneComma) {
  EXPECT_EQ(flip_sort_name("Example, Ann"), "Ann Example");
  EXPECT_EQ(flip_sort_name("  Example ,  Ann  "), "Ann Example");
  EXPECT_EQ(flip_sort_name("Example, Ann, Jr."), "Example, Ann, Jr.");
  EXPECT_EQ(flip_sort_name("Example, "), "Example, ");
  EXPECT_EQ(flip_sort_name("Prince"), "Prince");
}

TEST(Names, EnglishAliasesPreferPrimaryOnes) {
  const json artist = json::parse(R"({"name": "Пётр Чайковский", "sort-name": "Tchaikovsky, Pyotr Ilyich",
    "aliases": [
      {"name": "Чайковский", "locale": "en", "primary": true, "type": "Artist name"},
      {"name": "Tchaikovsky", "locale": "en", "primary": false, "type": "Search hint"},
      {"name": "Tschaikowski", "locale": "de", "primary": true},
      {"name": "P. Tchaikovsky", "locale": "en_GB", "primary": null},
      {"name": "Pyotr Tchaikovsky", "locale": "en", "primary": true},
      {"name": "Peter Tchaikovsky", "locale": "en_US", "primary": true},
      {"name": "Later", "locale": "e"}
    ]})");
  EXPECT_EQ(english_alias(artist), "Pyotr Tchaikovsky");
  EXPECT_EQ(artist_latin_name(artist), (LabelledText{"Pyotr Tchaikovsky", "mb-alias"}));

  json no_alias = artist;
  no_alias.erase("aliases");
  EXPECT_EQ(artist_latin_name(no_alias), (LabelledText{"Pyotr Ilyich Tchaikovsky", "mb-sort-name"}));
  no_alias["sort-name"] = "Чайковский, Пётр";
  EXPECT_FALSE(artist_latin_name(no_alias));
  EXPECT_FALSE(artist_latin_name(json::parse(R"({"name": "Ann Example", "sort-name": "Example, Ann"})")));

  EXPECT_EQ(english_primary_alias(json::parse(R"({"name": "Ann", "locale": "en_AU", "primary": true})")), "Ann");
  EXPECT_FALSE(english_primary_alias(json::parse(R"({"name": "123", "locale": "en", "primary": true})")));
  EXPECT_FALSE(english_primary_alias(json::parse(R"({"name": "Ann", "locale": "en", "primary": false})")));
}

TEST(Names, LatinTitlesComeFromSiblingReleases) {
  const json answer = json::parse(R"({
    "id": "rec-jp", "title": "青い道",
    "aliases": [{"name": "Aoi Michi", "locale": "en", "primary": true}],
    "releases": [
      {"id": "jp", "title": "青い道", "release-group": {"id": "rg-jp"},
       "text-representation": {"language": "jpn", "script": "Jpan"},
       "media": [{"track": [{"title": "青い道"}]}]},
      {"id": "other-group", "title": "Best Of", "status": "Official", "release-group": {"id": "rg-best"},
       "text-representation": {"language": "eng", "script": "Latn"},
       "media": [{"track": [{"title": "Blue Road"}]}]},
      {"id": "latn", "title": "Aoi Michi", "release-group": {"id": "rg-jp"},
       "text-representation": {"language": "jpn", "script": "Latn"},
       "media": [{"track": []}, {"tracks": [{"title": "Aoi Michi"}]}]}
    ]})");
  const json& chosen = answer["releases"][0];
  auto [title, album] = latin_release_titles(answer, &chosen, "青い道", "青い道");
  // The same group (+4) and Latin script (+1) beat English from another group (+2 +1 +1).
  EXPECT_EQ(title, (LabelledText{"Aoi Michi", "mb-latn-release"}));
  EXPECT_EQ(album, (LabelledText{"Aoi Michi", "mb-latn-release"}));

  auto [no_group_title, no_group_album] = latin_release_titles(answer, nullptr, "青い道", "青い道");
  EXPECT_EQ(no_group_title, (LabelledText{"Blue Road", "mb-en-release"}));
  EXPECT_FALSE(no_group_album);

  json alias_only = answer;
  alias_only["releases"] = json::array({answer["releases"][0]});
  EXPECT_EQ(latin_release_titles(alias_only, &chosen, "青い道", std::nullopt).first,
            (LabelledText{"Aoi Michi", "mb-alias"}));
  EXPECT_EQ(latin_release_titles(answer, &chosen, "Blue Road", "Blue Road"),
            (std::pair<std::optional<LabelledText>, std::optional<LabelledText>>{}));

  const RecordingMatch m = match_on_release_id(answer, "jp");
  EXPECT_EQ(m.title_override, (LabelledText{"Aoi Michi", "mb-latn-release"}));
  EXPECT_EQ(m.album_override, (LabelledText{"Aoi Michi", "mb-latn-release"}));
}

TEST(DetailRows, MusicBrainzFieldsNeedMoreThanBlanks) {
  std::vector<DetailField> rows;
  push_field_row(rows, "isrc", "recording", std::nullopt);
  push_field_row(rows, "isrc", "recording", "  ");
  push_field_row(rows, "label", "release", " Blue Note ");
  EXPECT_EQ(rows, (std::vector<DetailField>{{"label", " Blue Note ", "release", MetaSource::MusicBrainz}}));
}

TEST(Editions, NeedACoverAndSayWhetherTheFormatDiffers) {
  const std::vector<std::string> excluded = {"rel-x"};
  EXPECT_FALSE(edition_of_release(excluded, "cd", json::parse(R"({"id": "a", "cover-art-archive": {"count": 0}})")));
  EXPECT_FALSE(edition_of_release(excluded, "cd", json::parse(R"({"id": "a"})")));
  EXPECT_FALSE(edition_of_release(excluded, "cd", json::parse(R"({"id": "rel-x", "cover-art-archive": {"count": 2}})")));

  auto plain = edition_of_release(excluded, "cd", json::parse(R"({"id": "a", "cover-art-archive": {"count": 1}})"));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->format_differs);
  EXPECT_EQ(plain->label, "");

  auto vinyl = edition_of_release(excluded, "vinyl", json::parse(R"({
    "id": "b", "cover-art-archive": {"count": 3}, "date": "1999", "country": "", "disambiguation": "red vinyl",
    "media": [{"format": "CD"}, {"format": "12\" Vinyl"}]})"));
  ASSERT_TRUE(vinyl);
  EXPECT_EQ(vinyl->release_id, "b");
  EXPECT_FALSE(vinyl->format_differs);
  EXPECT_EQ(vinyl->label, "1999 red vinyl");
}

class RecordingLookupTest : public testing::PacedFetchTest {
 protected:
  void SetUp() override {
    PacedFetchTest::SetUp();
    server_ = std::make_unique<testing::FakeServer>([](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/ws/2/recording/rec-1") {
        json wide = recording_answer();
        wide["relations"] = json::array();
        wide["releases"] = json::array({recording_answer()["releases"][0]});
        testing::answer_json(res, wide.dump());
      } else if (req.path == "/ws/2/recording/rec-bare") {
        testing::answer_json(res, R"({"id": "rec-bare", "title": "Bare"})");
      } else if (req.path == "/ws/2/artist/art-ru") {
        testing::answer_json(res, R"({"id": "art-ru", "name": "Кино", "sort-name": "Kino",
                                      "aliases": [{"name": "Kino", "locale": "en", "primary": true}]})");
      } else if (req.path == "/ws/2/recording/gone") {
        testing::answer_json(res, R"({"title": "no id here"})");
      } else {
        testing::answer_json(res, R"({"error": "Not Found"})", 404);
      }
    });
    client_.musicbrainz_base = server_->base_url();
  }
  HttpClient client_ = shared_http_agent();
  std::unique_ptr<testing::FakeServer> server_;
};

TEST_F(RecordingLookupTest, LookupsByIdScoreAHundred) {
  auto m = recording_match_by_id(client_, "rec-1", "Road Songs");
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->release_id, "rel-comp");
  EXPECT_EQ((*m)->score, 100);
  EXPECT_TRUE(is_wide_answer((*m)->answer));

  auto not_found = recording_match_by_id(client_, "gone", std::nullopt);
  ASSERT_TRUE(not_found);
  EXPECT_FALSE(*not_found);
  auto failed = recording_on_release(client_, "missing", "rel-1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(http_status(failed.error()), 404);

  auto on = recording_on_release(client_, "rec-1", "rel-comp");
  ASSERT_TRUE(on && *on);
  EXPECT_EQ((*on)->release_id, "rel-comp");
}

TEST_F(RecordingLookupTest, WideningKeepsTheReleasesTheMatchKnew) {
  RecordingMatch m = match_on_release_id(recording_answer(), "rel-2");
  widen_match_answer(client_, m);
  EXPECT_TRUE(is_wide_answer(m.answer));
  EXPECT_TRUE(m.answer.contains("relations"));
  // The wide answer lists only the compilation; the match's own release joins it.
  ASSERT_EQ(m.answer["releases"].size(), 2u);
  EXPECT_EQ(m.answer["releases"][1]["id"], "rel-2");
  EXPECT_EQ(m.release_id, "rel-2");
  widen_match_answer(client_, m);  // already wide: no request
  EXPECT_EQ(server_->hits(), 1u);

  RecordingMatch bare = recording_first_release(json::parse(R"({"id": "rec-bare", "releases": [{"id": "kept"}]})"));
  widen_match_answer(client_, bare);
  EXPECT_EQ(bare.answer["title"], "Bare");
  EXPECT_EQ(bare.answer["releases"], json::parse(R"([{"id": "kept"}])"));

  RecordingMatch missing = recording_first_release(json::parse(R"({"id": "missing", "releases": []})"));
  const json before = missing.answer;
  widen_match_answer(client_, missing);
  EXPECT_EQ(missing.answer, before);
}

TEST_F(RecordingLookupTest, LatinArtistNamesAreAskedOncePerRun) {
  LatinNameMemo memo;
  EXPECT_EQ(artist_latin_name_cached(memo, client_, "art-ru"), (LabelledText{"Kino", "mb-alias"}));
  EXPECT_EQ(artist_latin_name_cached(memo, client_, "art-ru"), (LabelledText{"Kino", "mb-alias"}));
  EXPECT_FALSE(artist_latin_name_cached(memo, client_, "art-404"));
  EXPECT_FALSE(artist_latin_name_cached(memo, client_, "art-404"));
  EXPECT_EQ(server_->targets(), (std::vector<std::string>{"/ws/2/artist/art-ru?inc=aliases&fmt=json",
                                                          "/ws/2/artist/art-404?inc=aliases&fmt=json"}));
}

}  // namespace
}  // namespace tolvar::meta::services

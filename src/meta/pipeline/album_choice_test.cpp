#include "meta/pipeline/album_choice.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "core/testing/store_fixture.h"
#include "meta/services/http_client.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::pipeline {
namespace {

using nlohmann::json;

TEST(AlbumChoice, OverrideTextsReadStrictly) {
  struct Case {
    const char* text;
    AlbumChoice choice;
  };
  for (const auto& c : std::vector<Case>{{"keep@1048576", KeepFileAlbum{1048576}},
                                         {"keep@+42", KeepFileAlbum{42}},
                                         {"keep@-7", KeepFileAlbum{-7}},
                                         {"keep@-9223372036854775808", KeepFileAlbum{INT64_MIN}},
                                         {"keep@9223372036854775808", std::monostate{}},
                                         {"keep@", std::monostate{}},
                                         {"keep@+", std::monostate{}},
                                         {"keep@12a", std::monostate{}},
                                         {"release:", std::monostate{}},
                                         {"release:abc-1", UseRelease{"abc-1"}},
                                         {"keep", std::monostate{}},
                                         {"banana", std::monostate{}}}) {
    EXPECT_EQ(parse_album_choice(c.text), c.choice) << c.text;
  }
}

TEST(AlbumChoice, ReleaseJsonByteForByte) {
  const json release = json::parse(R"({
    "id": "rel-1", "title": "Blue Road", "date": "1999-05-01", "country": "DE", "barcode": "123",
    "disambiguation": "first press", "track-count": 12,
    "artist-credit": [{"name": "Ann", "joinphrase": " & "}, {"name": "Bob"}],
    "release-group": {"id": "rg-1", "secondary-types": ["Live", 3, "Compilation"]},
    "label-info": [{"catalog-number": "CAT 1", "label": {"name": "Label A"}}, {"catalog-number": ""}, {"label": {}}],
    "media": [{"format": "CD", "track-count": 5}, {"format": "CD", "tracks": [{}, {}, {}, {}, {}, {}]},
              {"format": "DVD", "track-count": "x"}]})");
  EXPECT_EQ(album_choice::release_json(album_choice_from_answer(release)).dump(),
            R"({"id":"rel-1","title":"Blue Road","artist":"Ann & Bob","date":"1999-05-01","tracks":12,)"
            R"("kind":"Live, Compilation","group":"rg-1","detail":"2×CD + DVD · DE · first press","barcode":"123",)"
            R"("catnos":["CAT 1"],"labels":["Label A"],"country":"DE","formats":["CD","CD","DVD"],"discs":3})");
  EXPECT_EQ(album_choice::release_json(album_choice_from_answer(json::parse(R"({"media": [
              {"track-count": 14}]})"))).dump(),
            R"({"id":"","title":"","artist":"","date":"","tracks":14,"kind":"","group":"","detail":"",)"
            R"("barcode":"","catnos":[],"labels":[],"country":"","formats":[],"discs":1})");
  EXPECT_EQ(album_choice_from_answer(json::parse(R"({"country": "GB"})")).detail, "GB");
}

class AlbumChoiceStoreTest : public tolvar::testing::StoreTest {};

TEST_F(AlbumChoiceStoreTest, AKeepChoiceLapsesWhenTheFileChanges) {
  const auto id = add_track("/m/a.mp3", "tagged", 1048576);
  EXPECT_EQ(*album_choice_for_track(store(), id), AlbumChoice{});
  ASSERT_TRUE(store().db().execute(
      "INSERT INTO field_override (track_id, field, value) VALUES (?1, 'album_choice', 'keep@1048576')", id));
  EXPECT_EQ(*album_choice_for_track(store(), id), AlbumChoice{KeepFileAlbum{1048576}});
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET size = size + 1 WHERE id = ?1", id));
  EXPECT_EQ(*album_choice_for_track(store(), id), AlbumChoice{});
  ASSERT_TRUE(store().db().execute(
      "UPDATE field_override SET value = 'release:r-9' WHERE track_id = ?1 AND field = 'album_choice'", id));
  EXPECT_EQ(*album_choice_for_track(store(), id), AlbumChoice{UseRelease{"r-9"}});
}

TEST_F(AlbumChoiceStoreTest, FoundIsOneRowPerSong) {
  base::FakeClock clock(std::chrono::system_clock::time_point{} + std::chrono::seconds(1000));
  base::ScopedClock scoped(clock);
  const auto id = add_track("/m/a.mp3", "tagged");
  album_choice::Found found{"Blue Road", album_choice_from_answer(json::parse(R"({"id": "r"})")), 3, {}};
  ASSERT_TRUE(store_album_found(store(), id, found));
  clock.advance(std::chrono::seconds(5));
  found.track_no.reset();
  ASSERT_TRUE(store_album_found(store(), id, found));
  EXPECT_EQ(count("SELECT count(*) FROM album_found"), 1);
  EXPECT_EQ(count("SELECT at FROM album_found"), 1005);
  EXPECT_EQ(text("SELECT found FROM album_found"),
            R"({"file_album":"Blue Road","release":{"id":"r","title":"","artist":"","date":"","tracks":0,)"
            R"("kind":"","group":"","detail":"","barcode":"","catnos":[],"labels":[],"country":"","formats":[],)"
            R"("discs":0},"track_no":null,"candidates":[]})");
  ASSERT_TRUE(clear_album_found(store(), id));
  EXPECT_EQ(count("SELECT count(*) FROM album_found"), 0);
}

class ReleaseChoicesTest : public testing::PacedFetchTest {};

TEST_F(ReleaseChoicesTest, FiveReleasesWithTracklistsOrTheFirstError) {
  bool fail_third = false;
  testing::FakeServer mb([&fail_third](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/ws/2/release") {
      json releases = json::array();
      for (int i = 1; i <= 7; ++i) releases.push_back({{"id", "r" + std::to_string(i)}, {"title", "Blue"}});
      return testing::answer_json(res, json{{"releases", releases}}.dump());
    }
    if (fail_third && req.path == "/ws/2/release/r3") return testing::answer_json(res, "{}", 500);
    testing::answer_json(res, R"({"media": [{"position": 2, "tracks": [
        {"title": "One", "length": 1000, "recording": {"id": "a"}}, {"position": 5, "title": "Two", "length": 1.5}]}]})");
  });
  services::HttpClient client = services::shared_http_agent();
  client.musicbrainz_base = mb.base_url();
  auto choices = search_release_choices(client, "Blue", "  ");
  ASSERT_TRUE(choices) << choices.error().chain();
  ASSERT_EQ(choices->size(), 5u);
  EXPECT_EQ((*choices)[4].id, "r5");
  EXPECT_EQ((*choices)[0].tracklist,
            (std::vector<album_choice::Track>{{2, 1, "a", "One", 1000}, {2, 5, "", "Two", std::nullopt}}));
  EXPECT_EQ(mb.targets().front().find("artist"), std::string::npos);  // a blank artist isn't searched for
  EXPECT_EQ(mb.hits(), 6u);

  fail_third = true;
  client = services::shared_http_agent();
  client.musicbrainz_base = mb.base_url();
  EXPECT_FALSE(search_release_choices(client, "Blue", "Ann"));
}

}  // namespace
}  // namespace tolvar::meta::pipeline

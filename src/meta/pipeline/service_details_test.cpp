#include "meta/pipeline/service_details.h"

#include <atomic>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "meta/services/http_client.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::pipeline {
namespace {

using nlohmann::json;

std::vector<std::string> named(const std::vector<DetailField>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(fmt::format("{}|{}|{}", f.level, f.name, f.value));
  return out;
}

TEST(LastfmDetailFields, TableOfMembers) {
  const json track = json::parse(R"({"track": {"url": "u1", "listeners": "1234", "playcount": 12.5,
      "wiki": {"summary": " <a href=\"x\">Read</a> "}}})");
  const json album = json::parse(R"({"album": {"url": "u2", "listeners": 7, "wiki": {"summary": "album"}}})");
  const json artist = json::parse(R"({"artist": {"url": "u3", "stats": {"listeners": "9", "playcount": "10"},
      "bio": {"summary": "bio"}, "similar": {"artist": [{"name": "B"}, {"name": "C"}, {"name": "B"}, {"x": 1},
      {"name": "D"}, {"name": "E"}]}}})");
  EXPECT_EQ(named(lastfm_detail_fields(track, album, artist)),
            (std::vector<std::string>{"recording|lastfm_url|u1", "recording|lastfm_listeners|1234",
                                      "recording|lastfm_wiki|<a href=\"x\">Read</a>",
                                      "release-group|lastfm_album_url|u2", "release-group|lastfm_album_listeners|7",
                                      "release-group|lastfm_album_wiki|album", "artist|lastfm_artist_url|u3",
                                      "artist|lastfm_artist_listeners|9", "artist|lastfm_artist_playcount|10",
                                      "artist|lastfm_artist_bio|bio", "artist|lastfm_similar_artist|B",
                                      "artist|lastfm_similar_artist|C", "artist|lastfm_similar_artist|D",
                                      "artist|lastfm_similar_artist|E"}));
  EXPECT_TRUE(lastfm_detail_fields(json(), json(), json()).empty());
}

TEST(DiscogsDetailFields, TypesMastersAndAddresses) {
  struct Case {
    const char* result;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases{
      {R"({"type": "release", "id": 5, "master_id": 0, "year": "1997", "label": ["L1", "L2"], "catno": "C 1",
          "format": ["Vinyl"], "barcode": ["123"], "country": "UK", "uri": "/release/5"})",
       {"release-group|discogs_year|1997", "release-group|discogs_country|UK", "release-group|discogs_catno|C 1",
        "release-group|discogs_label|L1", "release-group|discogs_label|L2", "release-group|discogs_format|Vinyl",
        "release-group|discogs_barcode|123", "release-group|discogs_release_id|5",
        "release-group|discogs_url|https://www.discogs.com/release/5"}},
      {R"({"type": "release", "id": 5, "master_id": 12, "uri": "https://x/r"})",
       {"release-group|discogs_release_id|5", "release-group|discogs_master_id|12",
        "release-group|discogs_url|https://x/r"}},
      {R"({"id": 6, "master_id": 13})", {"release-group|discogs_release_id|6", "release-group|discogs_master_id|13"}},
      {R"({"type": "master", "id": 7, "master_id": 13, "year": 1999.5})",
       {"release-group|discogs_year|1999.5", "release-group|discogs_master_id|7"}},
  };
  for (const auto& c : cases) EXPECT_EQ(named(discogs_detail_fields(json::parse(c.result))), c.fields) << c.result;
  const auto tags = discogs_genre_tags(json::parse(R"({"genre": ["Rock", 3], "style": ["Shoegaze"]})"));
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0], (TagRow{"Rock", "genre", "release-group", 1.0f, MetaSource::Discogs}));
  EXPECT_EQ(tags[1], (TagRow{"Shoegaze", "style", "release-group", 1.0f, MetaSource::Discogs}));
}

TEST(RelationRoles, Table) {
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>> cases{
      {"vocal", {}, {"performer:vocals"}},
      {"vocal", {"lead vocals", "guest"}, {"performer:lead vocals", "performer:guest"}},
      {"instrument", {}, {"performer:instruments"}},
      {"instrument", {"bass"}, {"performer:bass"}},
      {"performing orchestra", {}, {"performer:orchestra"}},
      {"mix-DJ", {}, {"djmixer"}},
      {"recording", {}, {"engineer"}},
      {"vocal arranger", {}, {"arranger"}},
      {"librettist", {}, {"librettist"}},
      {"mastering", {}, {"credit:mastering"}},
      {"Producer", {}, {"credit:Producer"}},
      {"", {}, {"credit:"}},
  };
  for (const auto& [type, attributes, roles] : cases) EXPECT_EQ(relation_roles(type, attributes), roles) << type;
}

TEST(MusicBrainzFields, RecordingReleaseAndReleaseAnswer) {
  const json recording = json::parse(R"({
    "isrcs": ["GB1", "GB2"], "disambiguation": "live", "length": 215000, "video": true,
    "artist-credit": [{"name": "Ann", "joinphrase": " & ", "artist": {"id": "a1", "sort-name": "Ann, X",
                        "type": "Person", "country": "GB"}},
                      {"name": "Bob", "artist": {"id": "a2", "sort-name": "Bob"}}],
    "relations": [{"type": "vocal", "artist": {"name": "Cy"}},
                  {"type": "mastering", "artist": {"name": "Di"}},
                  {"type": "performance", "work": {"title": "W", "id": "w1", "languages": ["eng"],
                    "relations": [{"type": "composer", "artist": {"name": "Ed"}}]}}],
    "releases": [{"id": "r0"}, {"id": "r1", "status": "Official", "date": "1997-05-21",
      "release-events": [{"area": {"iso-3166-1-codes": ["GB"]}, "date": "1997-05-21"}, {"date": "1998"},
                         {"area": {"name": "Europe"}}, {}],
      "artist-credit": [{"artist": {"id": "aa", "sort-name": "Ann, X"}}],
      "media": [{"format": "CD", "position": 1, "tracks": []},
                {"format": "Vinyl", "position": 2, "title": "Side", "track-count": 9,
                 "track": [{"id": "t1", "position": 3, "number": "B1"}]}],
      "release-group": {"id": "g1", "first-release-date": "1997-05", "primary-type": "Album",
                        "secondary-types": ["Live"]}}]})");
  const json release = json::parse(R"({"id": "r1", "label-info": [{"label": {"name": "Lab", "id": "l1"},
      "catalog-number": "CAT"}], "media": [], "asin": "B0", "quality": "normal"})");
  EXPECT_EQ(named(musicbrainz_fields("rec", recording, std::string("r1"), &release)),
            (std::vector<std::string>{
                "recording|musicbrainz_recordingid|rec", "recording|isrc|GB1", "recording|isrc|GB2",
                "recording|recording_disambiguation|live", "recording|length_ms|215000", "recording|video|1",
                "recording|artists|Ann", "recording|musicbrainz_artistid|a1", "recording|artists|Bob",
                "recording|musicbrainz_artistid|a2", "recording|artistsort|Ann, X & Bob",
                "recording|performer:vocals|Cy", "recording|credit:mastering|Di", "work|work|W",
                "work|musicbrainz_workid|w1", "work|work_language|eng", "work|composer|Ed", "artist|artist_type|Person",
                "artist|artist_country|GB", "release|musicbrainz_albumid|r1", "release|date|1997-05-21",
                "release|releasestatus|official", "release|release_event|GB 1997-05-21", "release|release_event|1998",
                "release|release_event|Europe", "release|musicbrainz_albumartistid|aa",
                "release|albumartistsort|Ann, X", "release|media|Vinyl", "release|discnumber|2",
                "release|discsubtitle|Side", "release|totaltracks|9", "release|musicbrainz_releasetrackid|t1",
                "release|tracknumber|3", "release|track_label|B1", "release-group|musicbrainz_releasegroupid|g1",
                "release-group|originaldate|1997-05", "release-group|originalyear|1997",
                "release-group|releasetype|album", "release-group|releasetype|live", "release|label|Lab",
                "release|musicbrainz_labelid|l1", "release|catalognumber|CAT", "release|totaldiscs|0",
                "release|asin|B0", "release|release_quality|normal"}));

  // A release that isn't among the recording's: only the release answer's rows.
  const json bare = json::parse(R"({"length": 12.5, "releases": [{"id": "r0"}]})");
  EXPECT_EQ(named(musicbrainz_fields("rec", bare, std::string("r9"), &release)),
            (std::vector<std::string>{"recording|musicbrainz_recordingid|rec", "release|label|Lab",
                                      "release|musicbrainz_labelid|l1", "release|catalognumber|CAT",
                                      "release|totaldiscs|0", "release|asin|B0", "release|release_quality|normal"}));
}

TEST(ServiceDetailsParts, AFailedHalfKeepsTheOtherAndWithholdsTheScope) {
  ServiceDetails d;
  d.add_part("recording", std::vector<TagRow>{{"rock", "tag", "recording", 10.0f, MetaSource::LastFm}},
             std::unexpected(base::Error("down")));
  EXPECT_EQ(d.tags.size(), 1u);
  EXPECT_TRUE(d.scopes.empty());
  EXPECT_TRUE(d.failed);
  ServiceDetails other;
  other.add_part("artist", std::vector<TagRow>{}, std::vector<DetailField>{});
  other.answer = std::make_shared<const json>(json{{"track", 1}});
  d.merge(other);
  EXPECT_TRUE(d.failed);
  ASSERT_EQ(d.scopes.size(), 1u);
  EXPECT_EQ(d.scopes[0].second, "artist");
  EXPECT_EQ(d.answer, other.answer);
}

class DetailsLookupTest : public testing::PacedFetchTest {
 protected:
  void SetUp() override {
    PacedFetchTest::SetUp();
    advance_on_sleep_ = false;
    server_ = std::make_unique<testing::FakeServer>([this](const httplib::Request& req, httplib::Response& res) {
      const std::string method = req.get_param_value("method");
      if (method == "album.getinfo" && album_fails_.load()) {
        return testing::answer_json(res, R"({"error": 8, "message": "Operation failed"})");
      }
      if (method == "track.getinfo") {
        return testing::answer_json(res, R"({"track": {"url": "t", "listeners": "5"}})");
      }
      if (method == "album.getinfo") return testing::answer_json(res, R"({"album": {"url": "al"}})");
      if (method == "artist.getinfo") return testing::answer_json(res, R"({"error": 6, "message": "not found"})");
      if (method.ends_with("gettoptags")) {
        return testing::answer_json(res, R"({"toptags": {"tag": [{"name": "rock", "count": 50}]}})");
      }
      if (req.path == "/database/search") {
        if (req.get_param_value("release_title") == "Fail") return testing::answer_json(res, "{}", 500);
        if (req.get_param_value("release_title") == "None") return testing::answer_json(res, R"({"results": []})");
        return testing::answer_json(res, R"({"results": [{"type": "master", "id": 3, "genre": ["Rock"]}]})");
      }
      testing::answer_json(res, "{}", 404);
    });
    client_.lastfm_base = server_->base_url();
    client_.discogs_base = server_->base_url();
  }
  std::size_t asked(std::string_view method) const {
    std::size_t n = 0;
    for (const auto& t : server_->targets()) n += t.find(fmt::format("method={}&", method)) != std::string::npos;
    return n;
  }

  services::HttpClient client_ = services::shared_http_agent();
  std::unique_ptr<testing::FakeServer> server_;
  std::atomic<bool> album_fails_{false};
};

TEST_F(DetailsLookupTest, TwoThreadsOneAlbumOneAskAndAFailureIsAskedAgain) {
  DetailsMemo memo;
  std::vector<ServiceDetails> got(2);
  {
    std::jthread a([&] { got[0] = lastfm_track_details(client_, "k", memo, "Ann", "One", std::string("LP")); });
    std::jthread b([&] { got[1] = lastfm_track_details(client_, "k", memo, "Ann", "Two", std::string("LP")); });
  }
  EXPECT_EQ(asked("album.getinfo"), 1u);
  EXPECT_EQ(asked("album.gettoptags"), 1u);
  EXPECT_EQ(asked("artist.getinfo"), 1u);
  EXPECT_EQ(asked("track.getinfo"), 2u);
  for (const auto& d : got) {
    EXPECT_FALSE(d.failed);
    ASSERT_TRUE(d.answer);
    EXPECT_EQ((*d.answer)["track"]["url"], "t");
    EXPECT_EQ(d.scopes.size(), 3u);  // recording, release-group, artist ("not found" still answers)
    EXPECT_EQ(named(d.fields), (std::vector<std::string>{"recording|lastfm_url|t", "recording|lastfm_listeners|5",
                                                         "release-group|lastfm_album_url|al"}));
    EXPECT_EQ(d.tags.size(), 3u);
  }

  album_fails_ = true;
  auto failed = lastfm_album_details(client_, "k", memo, "Bea", "EP");
  EXPECT_TRUE(failed.failed);
  EXPECT_EQ(failed.tags.size(), 1u);  // the top tags half came back
  album_fails_ = false;
  auto again = lastfm_album_details(client_, "k", memo, "Bea", "EP");
  EXPECT_FALSE(again.failed);
  EXPECT_EQ(asked("album.getinfo"), 3u);
  (void)lastfm_album_details(client_, "k", memo, "Bea", "EP");
  EXPECT_EQ(asked("album.getinfo"), 3u);
}

TEST_F(DetailsLookupTest, DiscogsFoundNothingAndFailure) {
  DetailsMemo memo;
  auto hit = discogs_release_details(client_, "Discogs token=t", memo, "Ann", "LP");
  EXPECT_FALSE(hit.failed);
  EXPECT_EQ(hit.tags.size(), 1u);
  EXPECT_EQ(named(hit.fields), std::vector<std::string>{"release-group|discogs_master_id|3"});
  ASSERT_EQ(hit.scopes.size(), 1u);
  EXPECT_EQ(hit.scopes[0], std::make_pair(MetaSource::Discogs, std::string("release-group")));

  auto none = discogs_release_details(client_, "Discogs token=t", memo, "Ann", "None");
  EXPECT_FALSE(none.failed);
  EXPECT_TRUE(none.fields.empty());
  EXPECT_EQ(none.scopes.size(), 1u);

  auto failed = discogs_release_details(client_, "Discogs token=t", memo, "Ann", "Fail");
  EXPECT_TRUE(failed.failed);
  EXPECT_TRUE(failed.scopes.empty());
}

TEST(DetailsMemo, AThrowingLookupKeepsNothing) {
  DetailsMemo memo;
  int runs = 0;
  auto thrower = [&]() -> ServiceDetails {
    ++runs;
    throw std::runtime_error("boom");
  };
  EXPECT_TRUE(memo.remember("k", thrower).failed);
  auto ok = memo.remember("k", [&] {
    ++runs;
    ServiceDetails d;
    d.fields.push_back({"f", "v", "artist", MetaSource::LastFm});
    return d;
  });
  EXPECT_EQ(ok.fields.size(), 1u);
  EXPECT_EQ(memo.remember("k", thrower).fields.size(), 1u);
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace tolvar::meta::pipeline

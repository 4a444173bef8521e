#include "meta/services/discogs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/service_keys.h"
#include "meta/covers/cover_candidate.h"
#include "meta/covers/release_photo.h"
#include "meta/services/http_client.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::services {
namespace {

using nlohmann::json;

constexpr const char* kAuth = "Discogs token=sekrit-token-1";

class DiscogsTest : public testing::PacedFetchTest {
 protected:
  // Answers by path and query as sent; anything else is a 404.
  void serve(std::map<std::string, std::pair<int, std::string>> routes) {
    server_ = std::make_unique<testing::FakeServer>([routes](const httplib::Request& req, httplib::Response& res) {
      auto it = routes.find(req.target);
      if (it == routes.end()) return testing::answer_json(res, "{}", 404);
      testing::answer_json(res, it->second.second, it->second.first);
    });
    client_.discogs_base = server_->base_url();
  }
  std::vector<std::string> targets() const { return server_->targets(); }

  HttpClient client_ = shared_http_agent();
  std::unique_ptr<testing::FakeServer> server_;
};

TEST(DiscogsAuth, TokenWinsAndAHalfPairIsNothing) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> auth;
  };
  for (const auto& c : std::vector<Case>{
           {{}, std::nullopt},
           {{{"DISCOGS_KEY", "k"}}, std::nullopt},
           {{{"DISCOGS_SECRET", "s"}}, std::nullopt},
           {{{"DISCOGS_KEY", "k"}, {"DISCOGS_SECRET", "s"}}, "Discogs key=k, secret=s"},
           {{{"DISCOGS_KEY", "k"}, {"DISCOGS_SECRET", "s"}, {"DISCOGS_TOKEN", "t"}}, "Discogs token=t"},
       }) {
    base::MapEnv env;
    for (const auto& [k, v] : c.env) env.set(k, v);
    EXPECT_EQ(discogs_auth(base::KeyLookup(env, std::nullopt, std::nullopt)), c.auth);
  }
}

TEST(DiscogsTitle, TheAlbumPartAfterTheFirstSeparator) {
  EXPECT_EQ(discogs_title("Ann Example - Blue Road "), "Blue Road");
  EXPECT_EQ(discogs_title("  Blue Road "), "Blue Road");
  EXPECT_EQ(discogs_title("A - B - C"), "B - C");
  EXPECT_EQ(discogs_title("Ann - "), "");
}

TEST_F(DiscogsTest, AlbumForTrackPassesOverSinglesAndSendsTheAuthorization) {
  serve({{"/database/search?artist=Ann%20%26%20Bob&track=Blue%2FRoad%3F%20%C3%A9&type=master&per_page=10",
          {200, R"({"results": [
            {"title": "Ann & Bob - Blue/Road? é", "format": ["Vinyl"]},
            {"title": "Ann & Bob - Blue Road", "format": ["Single"]},
            {"title": "Ann & Bob - "},
            {"title": "Ann & Bob - The Album"}]})"}}});
  auto album = discogs_album_for_track(client_, kAuth, "Ann & Bob", "Blue/Road? é");
  ASSERT_TRUE(album) << album.error().chain();
  EXPECT_EQ(*album, "The Album");
  const auto seen = server_->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].authorization, kAuth);
}

TEST_F(DiscogsTest, AlbumForTrackTakesTheFirstWhenAllAreSingleLikeAndTriesReleasesAfterNone) {
  serve({{"/database/search?artist=Ann&track=Song&type=master&per_page=10", {200, R"({"results": []})"}},
         {"/database/search?artist=Ann&track=Song&type=release&per_page=10",
          {200, R"({"results": [{"title": "Ann - song"}, {"title": "Ann - Song", "format": ["Maxi-Single"]}]})"}}});
  auto album = discogs_album_for_track(client_, kAuth, "Ann", "Song");
  ASSERT_TRUE(album);
  EXPECT_EQ(*album, "song");
  EXPECT_EQ(targets().size(), 2u);
}

TEST_F(DiscogsTest, AlbumHitFallsBackToReleasesOnlyWhenMastersAnswerEmpty) {
  serve({{"/database/search?artist=Ann&release_title=Blue&type=master&per_page=5", {200, R"({"results": []})"}},
         {"/database/search?artist=Ann&release_title=Blue&type=release&per_page=5",
          {200, R"({"results": [{"id": 7, "genre": ["Rock"]}, {"id": 8}]})"}}});
  auto hit = discogs_album_hit(client_, kAuth, "Ann", "Blue");
  ASSERT_TRUE(hit);
  ASSERT_TRUE(*hit);
  EXPECT_EQ((**hit)["id"], 7);

  serve({{"/database/search?artist=Ann&release_title=Blue&type=master&per_page=5", {500, "{}"}}});
  auto failed = discogs_album_hit(client_, kAuth, "Ann", "Blue");
  ASSERT_FALSE(failed);
  EXPECT_EQ(targets().size(), 1u);  // no release search after a failed master search
  EXPECT_EQ(failed.error().chain().find("sekrit"), std::string::npos);
}

TEST_F(DiscogsTest, CoverSearchTakesThePrimaryElseTheFirstImage) {
  serve({{"/database/search?artist=Ann&release_title=Blue&type=master&per_page=5",
          {200, R"({"results": [{"id": 12}]})"}},
         {"/masters/12", {200, R"({"images": [
            {"type": "secondary", "uri": "", "uri150": "x"},
            {"type": "secondary", "uri": "https://img/a.jpg", "width": 600, "height": -1},
            {"type": "secondary", "uri": "https://img/b.jpg"}]})"}}});
  auto covers = discogs_cover_search(client_, kAuth, "Ann", "Blue");
  ASSERT_TRUE(covers);
  ASSERT_EQ(covers->size(), 1u);
  const auto& c = covers->front();
  EXPECT_EQ(c.url, "https://img/a.jpg");
  EXPECT_EQ(c.preview, "https://img/a.jpg");
  EXPECT_EQ(c.label, "secondary");
  EXPECT_EQ(c.release, "master/12");
  EXPECT_EQ(c.width, 600u);
  EXPECT_EQ(c.height, std::nullopt);
  EXPECT_EQ(c.position, 1001u);
  EXPECT_EQ(c.source, covers::CoverSource::discogs);

  serve({{"/database/search?artist=Ann&release_title=Blue&type=master&per_page=5",
          {200, R"({"results": [{"id": 12}]})"}},
         {"/masters/12", {200, R"({"title": "no images"})"}},
         {"/database/search?artist=Ann&release_title=Blue&type=release&per_page=5",
          {200, R"({"results": [{"id": 30}]})"}},
         {"/releases/30", {200, R"({"images": [{"type": "secondary", "uri": "https://img/s.jpg"},
                                               {"type": "primary", "uri": "https://img/p.jpg", "uri150": "https://img/p150.jpg"}]})"}}});
  covers = discogs_cover_search(client_, kAuth, "Ann", "Blue");
  ASSERT_TRUE(covers);
  ASSERT_EQ(covers->size(), 1u);
  EXPECT_EQ(covers->front().url, "https://img/p.jpg");
  EXPECT_EQ(covers->front().preview, "https://img/p150.jpg");
  EXPECT_EQ(covers->front().release, "release/30");
  EXPECT_EQ(covers->front().position, 1u);
}

TEST_F(DiscogsTest, ReleasePhotosFetchEachReleaseOnceAndNoteFailures) {
  const std::string vinyl = "/database/search?artist=Ann&release_title=Blue&type=release&format=Vinyl&per_page=3";
  const std::string cd = "/database/search?artist=Ann&release_title=Blue&type=release&format=CD&per_page=3";
  serve({{vinyl, {200, R"({"results": [{"id": 5}]})"}},
         {cd, {200, R"({"results": [{"id": 6}]})"}},
         {"/releases/5", {200, R"({"images": [{"type": "primary", "uri": "https://img/1.jpg", "width": 500, "height": 500},
                                              {"type": "secondary", "uri": ""},
                                              {"type": "secondary", "uri": "https://img/2.jpg"}]})"}},
         {"/releases/6", {503, "{}"}},
         {"/releases/9", {200, R"({"images": [{"type": "secondary", "uri": "https://img/2.jpg"},
                                              {"type": "secondary", "uri": "https://img/3.jpg", "uri150": "t3"}]})"}}});
  std::vector<std::string> notes;
  DiscogsAlbum album{"Ann", "Blue", "9", "77"};
  const auto photos = discogs_release_photos(client_, kAuth, album, false, notes);
  ASSERT_EQ(photos.size(), 3u);
  EXPECT_EQ(photos[0], (covers::ReleasePhoto{"front", "Front", "https://img/1.jpg", "https://img/1.jpg", std::nullopt,
                                             std::nullopt, "DC", "photo", 500, 500}));
  EXPECT_EQ(photos[1].label, "Discogs image 2");
  EXPECT_EQ(photos[1].url, "https://img/2.jpg");
  EXPECT_EQ(photos[2].label, "Discogs image 2");  // counted within its own release
  EXPECT_EQ(photos[2].thumb_url, "t3");
  EXPECT_EQ(notes, std::vector<std::string>{"discogs release 6: no answer"});
  // Three ids were collected, so the master wasn't asked.
  for (const auto& t : targets()) EXPECT_EQ(t.find("/masters/"), std::string::npos) << t;

  serve({{vinyl, {200, R"({"results": [{"id": 5}]})"}},
         {"/releases/5", {200, R"({"images": [{"type": "primary", "uri": "https://img/1.jpg"}]})"}}});
  notes.clear();
  const auto vinyl_only = discogs_release_photos(client_, kAuth, DiscogsAlbum{"Ann", "Blue", "5", std::nullopt},
                                                 true, notes);
  EXPECT_EQ(vinyl_only.size(), 1u);
  EXPECT_EQ(targets(), (std::vector<std::string>{vinyl, "/releases/5"}));  // fetched once, no CD search
}

TEST_F(DiscogsTest, TheAuthorizationNeverFollowsARedirectElsewhere) {
  // With lookups off no redirect is followed at all; this is about the ones
  // that are.
  testing::ScopedEnvVar lookups("TOLVAR_NO_LOOKUPS", std::nullopt);
  testing::FakeServer elsewhere([](const auto&, auto& res) { testing::answer_json(res, R"({"results": []})"); });
  const std::string to = elsewhere.base_url() + "/database/search?moved=1";
  server_ = std::make_unique<testing::FakeServer>([to](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", to);
  });
  client_.discogs_base = server_->base_url();
  auto hit = discogs_album_hit(client_, kAuth, "Ann", "Blue");
  ASSERT_TRUE(hit) << hit.error().chain();
  ASSERT_FALSE(elsewhere.seen().empty());
  for (const auto& s : elsewhere.seen()) EXPECT_EQ(s.authorization, "") << s.target;
}

}  // namespace
}  // namespace tolvar::meta::services

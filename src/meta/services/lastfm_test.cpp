#include "meta/services/lastfm.h"

#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "meta/services/http_client.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::services {
namespace {

using nlohmann::json;
using pipeline::MetaSource;
using pipeline::TagRow;

class LastfmTest : public testing::PacedFetchTest {
 protected:
  // Answers by the method and the pairs after the fixed head; anything else 404.
  void serve(std::map<std::string, std::pair<int, std::string>> routes) {
    server_ = std::make_unique<testing::FakeServer>([routes](const httplib::Request& req, httplib::Response& res) {
      auto it = routes.find(req.target);
      if (it == routes.end()) return testing::answer_json(res, "{}", 404);
      testing::answer_json(res, it->second.second, it->second.first);
    });
    client_.lastfm_base = server_->base_url();
  }
  static std::string target(std::string_view method, std::string_view pairs) {
    return fmt::format("/2.0/?method={}&api_key=k1&format=json&autocorrect=1{}", method, pairs);
  }

  HttpClient client_ = shared_http_agent();
  std::unique_ptr<testing::FakeServer> server_;
};

TEST_F(LastfmTest, TargetsEncodeValuesAndLevelsPickTheMethod) {
  serve({});
  struct Case {
    std::function<void()> call;
    std::string target;
  };
  const std::vector<Case> cases{
      {[&] { (void)lastfm_track_info(client_, "k1", "AC/DC", "T.N.T."); },
       target("track.getinfo", "&artist=AC%2FDC&track=T.N.T.")},
      {[&] { (void)lastfm_entity_info(client_, "k1", "release-group", "Björk", "Post"); },
       target("album.getinfo", "&artist=Bj%C3%B6rk&album=Post")},
      {[&] { (void)lastfm_entity_info(client_, "k1", "recording", "A B", "Ignored"); },
       target("artist.getinfo", "&artist=A%20B")},
      {[&] { (void)lastfm_entity_info(client_, "k1", "artist", "A", "Ignored"); }, target("artist.getinfo", "&artist=A")},
      {[&] { (void)lastfm_fetch_top_tags(client_, "k1", "release-group", "A", "B&C"); },
       target("album.gettoptags", "&artist=A&album=B%26C")},
      {[&] { (void)lastfm_fetch_top_tags(client_, "k1", "recording", "A", "S"); },
       target("track.gettoptags", "&artist=A&track=S")},
      {[&] { (void)lastfm_fetch_top_tags(client_, "k1", "artist", "A", "S"); }, target("artist.gettoptags", "&artist=A")},
  };
  for (const auto& c : cases) c.call();
  const auto seen = server_->targets();
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(seen[i], cases[i].target) << i;
}

TEST_F(LastfmTest, ErrorsInsideAnswersAndTheNotFoundRule) {
  serve({
      {target("track.getinfo", "&artist=A&track=Gone"), {200, R"({"error": 6, "message": "Track not found"})"}},
      {target("track.getinfo", "&artist=A&track=Down"), {200, R"({"error": 11, "message": "Service Offline"})"}},
      {target("track.getinfo", "&artist=A&track=Text"), {200, R"({"error": "6", "message": "Track not found"})"}},
      {target("artist.getinfo", "&artist=Nobody"),
       {200, R"({"error": 6, "message": "The artist you supplied could not be found"})"}},
      {target("album.gettoptags", "&artist=A&album=Gone"), {200, R"({"error": 6, "message": "Album not found"})"}},
  });
  auto call = lastfm_call(client_, "k1", "track.getinfo", {{"artist", "A"}, {"track", "Gone"}});
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error().chain(), "last.fm track.getinfo: Track not found");

  auto gone = lastfm_track_info(client_, "k1", "A", "Gone");
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->is_null());

  auto down = lastfm_track_info(client_, "k1", "A", "Down");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().chain(), "last.fm track.getinfo: Service Offline");

  auto text_error = lastfm_track_info(client_, "k1", "A", "Text");
  ASSERT_TRUE(text_error);
  EXPECT_EQ((*text_error)["message"], "Track not found");

  auto nobody = lastfm_entity_info(client_, "k1", "artist", "Nobody", "");
  ASSERT_TRUE(nobody);
  EXPECT_TRUE(nobody->is_null());

  auto no_tags = lastfm_fetch_top_tags(client_, "k1", "release-group", "A", "Gone");
  ASSERT_TRUE(no_tags);
  EXPECT_TRUE(no_tags->empty());

  // A refused fetch stays a failure; an HTTP 404 says "Not Found" only with a
  // capital, which is not the service's word for an unknown name.
  auto missing = lastfm_track_info(client_, "k1", "A", "Unrouted");
  EXPECT_FALSE(missing);
}

TEST(LastfmTopTags, CountsOfFiveOrMoreInAnswerOrder) {
  struct Case {
    const char* answer;
    std::vector<TagRow> rows;
  };
  const std::vector<Case> cases{
      {R"({"toptags": {"tag": [{"name": "rock", "count": 100}, {"name": "Indie ", "count": 5},
                               {"name": "pop", "count": 4}, {"name": "jazz", "count": "50"},
                               {"name": "soul", "count": 4.9}, {"name": 7, "count": 70}]}})",
       {{"rock", "tag", "artist", 100.0f, MetaSource::LastFm}, {"Indie ", "tag", "artist", 5.0f, MetaSource::LastFm}}},
      {R"({"toptags": {"tag": {"name": "rock", "count": 100}}})", {}},
      {R"({"toptags": {}})", {}},
      {R"([])", {}},
  };
  for (const auto& c : cases) {
    std::vector<TagRow> rows;
    read_lastfm_top_tags(json::parse(c.answer), "artist", rows);
    EXPECT_EQ(rows, c.rows) << c.answer;
  }
}

TEST(LastfmTrackInfo, CountsNamesAndAlbums) {
  struct Case {
    json listeners;
    std::optional<std::int64_t> value;
  };
  const std::vector<Case> cases{
      {"1234", 1234},   {"+7", 7},        {"-3", -3},         {"1,234", std::nullopt}, {" 12", std::nullopt},
      {"", std::nullopt}, {"-", std::nullopt}, {12.0, std::nullopt}, {42, 42},
      {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN}, {json(), std::nullopt},
  };
  for (const auto& c : cases) {
    const json answer = {{"track", {{"listeners", c.listeners}, {"playcount", c.listeners}}}};
    auto info = parse_lastfm_track_info(answer);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->listeners, c.value) << c.listeners.dump();
    EXPECT_EQ(info->playcount, c.value) << c.listeners.dump();
  }
  auto named = parse_lastfm_track_info(json::parse(R"({"track": {"name": "  Song ", "album": {"title": "  "}}})"));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "Song");
  EXPECT_EQ(named->album, std::nullopt);
  auto blank = parse_lastfm_track_info(json::parse(R"({"track": {"name": "  ", "album": {"title": "Album"}}})"));
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->name, std::nullopt);
  EXPECT_EQ(blank->album, "Album");
  EXPECT_FALSE(parse_lastfm_track_info(json::parse(R"({"other": 1})")));
  EXPECT_FALSE(parse_lastfm_track_info(json::parse(R"({"track": null})")));
}

TEST_F(LastfmTest, AlbumLookupForCoversAsksOnlyWithAKeyAndKeepsTheAnswer) {
  serve({{"/2.0/?method=album.getinfo&api_key=k1&artist=A%2FB&album=C&autocorrect=1&format=json",
          {200, R"({"error": 6, "message": "Album not found"})"}}});
  auto none = lastfm_album_lookup(client_, std::nullopt, "A/B", "C");
  EXPECT_FALSE(none.asked);
  EXPECT_EQ(server_->hits(), 0u);
  auto asked = lastfm_album_lookup(client_, std::string("k1"), "A/B", "C");
  EXPECT_TRUE(asked.asked);
  ASSERT_TRUE(asked.answer);
  EXPECT_EQ((*asked.answer)["error"], 6);
  auto failed = lastfm_album_lookup(client_, std::string("k1"), "A/B", "D");
  EXPECT_TRUE(failed.asked);
  EXPECT_FALSE(failed.answer);
}

}  // namespace
}  // namespace tolvar::meta::services

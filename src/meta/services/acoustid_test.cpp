#include "meta/services/acoustid.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::services {
namespace {

using nlohmann::json;

// A lookup answer as the service documents it for
// meta=recordings+releasegroups, with a few members we don't read.
const char* kLookup = R"({
  "status": "ok",
  "results": [
    {"id": "res-1", "score": 0.97, "recordings": [
      {"id": "rec-a", "title": "Blue Road", "duration": 215,
       "artists": [{"id": "art-1", "name": "Ann Example"}, {"id": "art-2", "name": "The Rovers"}],
       "releasegroups": [{"id": "rg-1", "title": "Blue Road", "type": "Album"},
                         {"id": "rg-2", "title": "Road Songs", "type": "Album", "secondarytypes": ["Compilation"]}]},
      {"id": "rec-b", "releasegroups": [{"id": "rg-3", "title": "Road Songs", "type": "Album",
                                         "secondarytypes": ["Compilation"]}, {"id": "rg-4", "type": "Single"}]},
      {"title": "no id"},
      {"id": 5}
    ]},
    {"id": "res-2", "score": 0.99, "recordings": [
      {"id": "rec-c", "duration": 214.6, "title": 7, "artists": "Ann",
       "releasegroups": [{"title": "Live", "type": "Album", "secondarytypes": "Live"}]}
    ]},
    {"id": "res-3", "recordings": [{"id": "rec-d"}]},
    {"id": "res-4", "score": 0.5}
  ]
})";

class AcoustIdTest : public testing::PacedFetchTest {
 protected:
  void serve(std::string body, int status = 200) {
    server_ = std::make_unique<testing::FakeServer>(
        [body, status](const auto&, auto& res) { testing::answer_json(res, body, status); });
  }
  std::string base() const { return server_->base_url(); }
  std::string query() const {
    const std::string t = server_->targets().back();
    return t.substr(t.find('?') + 1);
  }

  HttpClient client_ = shared_http_agent();
  std::unique_ptr<testing::FakeServer> server_;
};

TEST_F(AcoustIdTest, MatchesAreReadAndSortedByScore) {
  serve(kLookup);
  auto matches = acoustid_lookup(client_, base(), "key-1", 215.2, "AQADtMmybfGO8NCNEESLnzHyXNOHeHnG");
  ASSERT_TRUE(matches) << matches.error().text();
  ASSERT_EQ(matches->size(), 4u);
  const auto& c = (*matches)[0];
  EXPECT_EQ(c.recording_id, "rec-c");
  EXPECT_FLOAT_EQ(c.score, 0.99f);
  EXPECT_DOUBLE_EQ(*c.duration, 214.6);
  EXPECT_FALSE(c.title);
  EXPECT_FALSE(c.artist);
  EXPECT_TRUE(c.on_album);  // "secondarytypes" that isn't a list counts as none
  EXPECT_EQ(c.release_group_titles, std::vector<std::string>{"Live"});

  const auto& a = (*matches)[1];
  EXPECT_EQ(a.recording_id, "rec-a");
  EXPECT_FLOAT_EQ(a.score, 0.97f);
  EXPECT_EQ(a.title, "Blue Road");
  EXPECT_EQ(a.artist, "Ann Example");
  EXPECT_EQ(a.release_group_titles, (std::vector<std::string>{"Blue Road", "Road Songs"}));
  EXPECT_TRUE(a.on_album);

  const auto& b = (*matches)[2];
  EXPECT_EQ(b.recording_id, "rec-b");
  EXPECT_FLOAT_EQ(b.score, 0.97f);
  EXPECT_FALSE(b.on_album);  // a compilation and a single
  EXPECT_FALSE(b.duration);

  EXPECT_EQ((*matches)[3].recording_id, "rec-d");
  EXPECT_EQ((*matches)[3].score, 0.0f);

  EXPECT_EQ(query(), "client=key-1&meta=recordings+releasegroups&duration=215&fingerprint=AQADtMmybfGO8NCNEESLnzHyXNOHeHnG");
  EXPECT_EQ(server_->targets().back().substr(0, 11), "/v2/lookup?");
  // Paced under the service's host, whatever the base address.
  EXPECT_TRUE(host_pacing(kAcoustIdHost));
}

TEST_F(AcoustIdTest, DurationsRoundHalfAwayFromZero) {
  serve(R"({"status": "ok", "results": []})");
  struct Case {
    double seconds;
    std::string sent;
  };
  for (const auto& c : std::vector<Case>{{212.5, "213"},
                                         {212.49, "212"},
                                         {0.5, "1"},
                                         {-3.0, "0"},
                                         {std::nan(""), "0"},
                                         {1e30, "18446744073709551615"}}) {
    auto matches = acoustid_lookup(client_, base(), "k", c.seconds, "fp");
    ASSERT_TRUE(matches);
    EXPECT_TRUE(matches->empty());
    EXPECT_NE(query().find("&duration=" + c.sent + "&"), std::string::npos) << c.seconds << " sent " << query();
  }
}

TEST_F(AcoustIdTest, KeysAndFingerprintsCannotAddQueryMembers) {
  serve(R"({"status": "ok", "results": []})");
  ASSERT_TRUE(acoustid_lookup(client_, base(), "k&meta=x", 10, "AQ-_x=&y"));
  EXPECT_EQ(query(), "client=k%26meta%3Dx&meta=recordings+releasegroups&duration=10&fingerprint=AQ-_x%3D%26y");
}

TEST_F(AcoustIdTest, ServiceErrorsAndFailuresKeepTheKeyOut) {
  serve(R"({"status": "error", "error": {"code": 4, "message": "invalid API key"}})");
  auto refused = acoustid_lookup(client_, base(), "SECRET-KEY", 10, "fp");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "acoustid: invalid API key");

  serve(R"({"status": "error", "error": {"code": 4}})");
  EXPECT_EQ(acoustid_lookup(client_, base(), "k", 10, "fp").error().text(), "acoustid: unknown error");
  serve(R"(["not", "an", "object"])");
  EXPECT_EQ(acoustid_lookup(client_, base(), "k", 10, "fp").error().text(), "acoustid: unknown error");

  serve(R"({"status": "error"})", 500);
  auto failed = acoustid_lookup(client_, base(), "SECRET-KEY", 10, "fp");
  ASSERT_FALSE(failed);
  EXPECT_EQ(http_status(failed.error()), 500);
  EXPECT_EQ(failed.error().chain().find("SECRET-KEY"), std::string::npos) << failed.error().chain();

  serve(R"({"status": "ok", "results": {"not": "a list"}})");
  auto empty = acoustid_lookup(client_, base(), "k", 10, "fp");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(AcoustIdBase, ComesFromTheEnvironmentWithoutTrailingSlashes) {
  struct Case {
    std::optional<std::string> value;
    std::string base;
  };
  for (const auto& c : std::vector<Case>{{"http://127.0.0.1:8099/", "http://127.0.0.1:8099"},
                                         {"  http://127.0.0.1:8099/api// ", "http://127.0.0.1:8099/api"},
                                         {"   ", "https://api.acoustid.org"},
                                         {"", "https://api.acoustid.org"},
                                         {std::nullopt, "https://api.acoustid.org"}}) {
    base::MapEnv env;
    if (c.value) env.set("TOLVAR_ACOUSTID_URL", *c.value);
    EXPECT_EQ(acoustid_base_url(env), c.base) << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace tolvar::meta::services

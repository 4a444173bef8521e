#include "meta/services/cache_requests.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "meta/services/http_client.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::services {
namespace {

using nlohmann::json;

class CacheRequestsTest : public testing::PacedFetchTest {
 protected:
  void serve(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    server_ = std::make_unique<testing::FakeServer>(std::move(handler));
    cache_ = CacheClient{server_->base_url() + "/", "install-7", "secret-7"};
  }
  std::unique_ptr<testing::FakeServer> server_;
  CacheClient cache_;
};

TEST_F(CacheRequestsTest, AVectorGoesWithTheInstallHeadersAfterHalfASecond) {
  serve([](const auto&, auto& res) { testing::answer_json(res, R"({"status": "provisional", "flagged": true})"); });
  auto entry = post_vector(cache_, "rec-1", "model@1/x", "v1", {0.5f, -1.0f}, 140);
  ASSERT_TRUE(entry) << entry.error().chain();
  EXPECT_EQ(entry->status, "provisional");
  EXPECT_TRUE(entry->flagged);
  const auto seen = server_->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/vectors");
  EXPECT_EQ(seen[0].install, "install-7");
  EXPECT_EQ(seen[0].secret, "secret-7");
  EXPECT_EQ(seen[0].content_type, "application/json; charset=utf-8");
  EXPECT_EQ(json::parse(seen[0].body),
            json::parse(R"({"mbid": "rec-1", "model_id": "model@1/x", "preproc": "v1", "vector": [0.5, -1.0],
                            "coverage": 100})"));
  EXPECT_NE(seen[0].body.find("\n  \""), std::string::npos);  // laid out with a two-space indent
  EXPECT_EQ(sleeps(), std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(500)});
}

TEST_F(CacheRequestsTest, FailuresKeepTheirStatusAndNeverShowTheSecret) {
  serve([](const auto&, auto& res) { testing::answer_json(res, "{}", 413); });
  HandsoffPayload payload;
  payload.fingerprint = "AQAD";
  payload.who.title = "Song";
  auto sent = post_handsoff(cache_, payload);
  ASSERT_FALSE(sent);
  EXPECT_EQ(http_status(sent.error()), 413);
  EXPECT_EQ(sent.error().chain().find("secret-7"), std::string::npos);
  const json body = json::parse(server_->seen().at(0).body);
  EXPECT_EQ(body["who"], json::parse(R"({"title": "Song", "artist": null, "album": null, "album_artist": null,
                                         "track_no": null})"));
  EXPECT_FALSE(body.contains("coverage"));
}

TEST_F(CacheRequestsTest, PostsRefuseWhileLookupsAreOff) {
  testing::ScopedEnvVar off("TOLVAR_NO_LOOKUPS", "1");
  const CacheClient remote{"https://cache.example.invalid", "i", "s"};
  auto vector = post_vector(remote, "rec", "m", "v1", {1.0f}, std::nullopt);
  ASSERT_FALSE(vector);
  EXPECT_NE(vector.error().text().find("TOLVAR_NO_LOOKUPS"), std::string::npos);
  EXPECT_FALSE(post_handsoff(remote, HandsoffPayload{}));
  EXPECT_FALSE(post_vectors_batch(remote, "m", "v1", {"a"}));
}

TEST_F(CacheRequestsTest, BatchAsksGoFiveHundredAtATimeAndA404EndsEarly) {
  int calls = 0;
  serve([&calls](const httplib::Request& req, httplib::Response& res) {
    ++calls;
    if (calls == 3) return testing::answer_json(res, "{}", 404);
    const json body = json::parse(req.body);
    json out = json::array();
    out.push_back({{"mbid", body["mbids"][0]}, {"coverage", 40}, {"status", "trusted"}, {"n_agreeing", 2},
                   {"updated_at", 9}});
    out.push_back(json::array({body["mbids"][0], 90, "trusted", 3, 10}));
    testing::answer_json(res, out.dump());
  });
  std::vector<std::string> mbids;
  for (int i = 0; i < 1200; ++i) mbids.push_back("m" + std::to_string(i));
  auto summaries = post_vectors_batch(cache_, "model", "v1", mbids);
  ASSERT_TRUE(summaries) << summaries.error().chain();
  ASSERT_EQ(summaries->size(), 4u);
  EXPECT_EQ((*summaries)[2].mbid, "m500");
  EXPECT_EQ((*summaries)[3].coverage, 90);
  const auto seen = server_->seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(json::parse(seen[1].body)["mbids"].size(), 500u);
  EXPECT_EQ(seen[0].install, "");  // asking doesn't act for the install

  EXPECT_TRUE(post_vectors_batch(cache_, "model", "v1", {})->empty());
  EXPECT_EQ(server_->hits(), 3u);
}

TEST(ServerFlags, AFeatureSwitchedOffByNameOnly) {
  EXPECT_TRUE(server_flag_allows("plays"));
  apply_server_flags({{"plays", false}, {"uploads", true}});
  EXPECT_FALSE(server_flag_allows("plays"));
  EXPECT_TRUE(server_flag_allows("Plays"));
  EXPECT_TRUE(server_flag_allows("uploads"));
  apply_server_flags({});
  EXPECT_TRUE(server_flag_allows("plays"));
}

}  // namespace
}  // namespace tolvar::meta::services

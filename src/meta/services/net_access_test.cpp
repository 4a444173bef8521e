#include "meta/services/net_access.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "meta/testing/fake_server.h"

namespace tolvar::meta::services {
namespace {

using nlohmann::json;
using testing::FakeServer;
using testing::ScopedEnvVar;

TEST(ServerUrls, SplitIntoSchemeAndAuthorityAsLibcurlReadsThem) {
  struct Case {
    const char* address;
    std::optional<std::string> split;
  };
  for (const auto& c : std::vector<Case>{
           {" HTTPS://Cache.Example.ORG/v1/x?y=1#z ", "https://cache.example.org"},
           {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
           {"http://[::1]:9/", "http://[::1]:9"},
           {"https://user@cache.example.org/", std::nullopt},
           {"https://cache.example.org\\@evil.example/", std::nullopt},
           {"ftp://cache.example.org/", std::nullopt},
           {"cache.example.org/v1", std::nullopt},
           {"http://a b/", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(split_server_url(c.address), c.split) << c.address;
  }
}

TEST(RequestGuard, AllowsOnlyTheVendorServerAndAcoustId) {
  ScopedEnvVar lookups("TOLVAR_NO_LOOKUPS", "0");
  const DirectNetAccess access("https://api.acoustid.org", "  https://Cache.Example.org/ ");
  EXPECT_EQ(access.net_server_url(), "https://Cache.Example.org");
  struct Case {
    const char* address;
    std::optional<std::string> refusal;
  };
  for (const auto& c : std::vector<Case>{
           {"https://cache.example.org/v1/tag-suggest?key=genre&value_prefix=ja", std::nullopt},
           {"HTTPS://CACHE.EXAMPLE.ORG", std::nullopt},
           {"https://api.acoustid.org/v2/lookup", std::nullopt},
           {"http://cache.example.org/v1", "not asked: http://cache.example.org is neither the Tolvar server nor AcoustID"},
           {"https://cache.example.org:8443/v1",
            "not asked: https://cache.example.org:8443 is neither the Tolvar server nor AcoustID"},
           {"https://example.org/?to=https://cache.example.org",
            "not asked: https://example.org is neither the Tolvar server nor AcoustID"},
           {"https://me@cache.example.org/", "not asked: that address is neither the Tolvar server nor AcoustID"},
           {"file:///etc/passwd", "not asked: that address is neither the Tolvar server nor AcoustID"},
       }) {
    EXPECT_EQ(access.request_target_allowed(c.address), c.refusal) << c.address;
  }

  const DirectNetAccess no_server("https://api.acoustid.org/", "  /// ");
  EXPECT_EQ(no_server.net_server_url(), std::nullopt);
  EXPECT_EQ(no_server.acoustid_base(), "https://api.acoustid.org");
  EXPECT_TRUE(no_server.is_allowed_server("https://api.acoustid.org/v2/lookup"));
  EXPECT_FALSE(no_server.is_allowed_server("https://cache.example.org/"));
}

TEST(RequestGuard, BuildsWithoutLookupsStillReachLocalServers) {
  ScopedEnvVar lookups("TOLVAR_NO_LOOKUPS", "1");
  const DirectNetAccess access("http://127.0.0.1:9", "https://cache.example.org");
  EXPECT_EQ(access.request_target_allowed("https://cache.example.org/v1"),
            "Looking things up online is off on this build (TOLVAR_NO_LOOKUPS)");
  EXPECT_EQ(access.request_target_allowed("http://127.0.0.1:9/v2/lookup"), std::nullopt);
  auto refused = access.net_get("https://cache.example.org/v1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), NetError::other("Looking things up online is off on this build (TOLVAR_NO_LOOKUPS)"));
}

class NetAccessTest : public testing::PacedFetchTest {
 protected:
  NetAccessTest()
      : server_([](const httplib::Request& req, httplib::Response& res) {
          if (req.path == "/v1/echo") {
            testing::answer_json(res, json{{"method", req.method}, {"body", req.body}}.dump());
          } else if (req.path == "/v1/moved") {
            res.set_redirect("https://example.org/v1/echo");
          } else if (req.path == "/v1/text") {
            testing::answer_json(res, "plain words");
          } else if (req.path == "/v1/deep") {
            // 200,000 levels in 400 KB: copied recursively, this used to
            // exhaust the stack.
            testing::answer_json(res, std::string(200000, '[') + std::string(200000, ']'));
          } else if (req.path == "/v2/lookup") {
            testing::answer_json(res, R"({"status": "ok", "results": [{"score": 1.0, "recordings": [{"id": "rec"}]}]})");
          } else {
            testing::answer_json(res, R"({"error": "Not Found"})", 404);
          }
        }) {}

  ScopedEnvVar lookups_{"TOLVAR_NO_LOOKUPS", "1"};
  FakeServer server_;
};

TEST_F(NetAccessTest, GetsAndPostsJsonToTheAllowedServer) {
  const DirectNetAccess access("http://127.0.0.1:1", server_.base_url() + "/");
  auto got = access.net_get(server_.base_url() + "/v1/echo");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["method"], "GET");

  auto posted = access.net_post_json(server_.base_url() + "/v1/echo", json{{"a", 1}, {"b", "ü"}});
  ASSERT_TRUE(posted);
  EXPECT_EQ((*posted)["method"], "POST");
  EXPECT_EQ(json::parse((*posted)["body"].get<std::string>()), (json{{"a", 1}, {"b", "ü"}}));
  const auto seen = server_.seen();
  EXPECT_EQ(seen[1].content_type, "application/json");
  EXPECT_EQ(seen[1].user_agent, "Tolvar/0.1.0 ( https://tolvar.app )");

  EXPECT_EQ(access.net_get(server_.base_url() + "/v1/nothing?key=SECRET").error(), NetError::with_status(404));
  auto text = access.net_get(server_.base_url() + "/v1/text?key=SECRET");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, NetError::Kind::Other);
  EXPECT_EQ(text.error().text.find("SECRET"), std::string::npos);
  // An allowed server can't pass the request on to another one.
  EXPECT_EQ(access.net_get(server_.base_url() + "/v1/moved").error(), NetError::with_status(302));
  EXPECT_EQ(server_.hits(), 5u);
}

TEST_F(NetAccessTest, BadAnswersAndBodiesBecomeErrors) {
  const DirectNetAccess access("http://127.0.0.1:1", server_.base_url() + "/");
  auto deep = access.net_get(server_.base_url() + "/v1/deep");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), NetError::other(fmt::format("the answer from {}/v1/deep can't be read: the JSON text is "
                                                      "nested deeper than 256 levels",
                                                      server_.base_url())));
  // Text that isn't UTF-8 can't be sent as JSON; it never reaches the server.
  auto bad = access.net_post_json(server_.base_url() + "/v1/echo", json{{"name", std::string("caf\xE9")}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, NetError::Kind::Other);
  EXPECT_NE(bad.error().text.find("can't be sent"), std::string::npos) << bad.error().text;
  EXPECT_EQ(server_.hits(), 1u);
}

TEST_F(NetAccessTest, AcoustIdLookupsGoToTheConfiguredBase) {
  const DirectNetAccess access(server_.base_url() + "//", std::nullopt);
  auto matches = access.net_acoustid_lookup("key", "AQAD", 200.4);
  ASSERT_TRUE(matches) << matches.error().text();
  ASSERT_EQ(matches->size(), 1u);
  EXPECT_EQ((*matches)[0].recording_id, "rec");
  EXPECT_EQ(server_.targets().back(),
            "/v2/lookup?client=key&meta=recordings+releasegroups&duration=200&fingerprint=AQAD");
}

TEST_F(NetAccessTest, ASubstituteAnswersOnlyWhatTheGuardLetsThrough) {
  std::vector<std::pair<std::string, std::optional<json>>> asked;
  const DirectNetAccess access(
      "https://api.acoustid.org", "https://cache.example.org",
      [&](const std::string& address, const json* body) -> NetResult<json> {
        asked.emplace_back(address, body ? std::optional<json>(*body) : std::nullopt);
        if (address.find("/v2/lookup") != std::string::npos) return std::unexpected(NetError::with_status(503));
        return json{{"ok", true}};
      });
  {
    ScopedEnvVar lookups("TOLVAR_NO_LOOKUPS", "0");
    EXPECT_TRUE(access.net_get("https://cache.example.org/v1/flags"));
    EXPECT_TRUE(access.net_post_json("https://cache.example.org/v1/x", json{{"n", 2}}));
    EXPECT_FALSE(access.net_get("https://elsewhere.example.org/"));
    auto lookup = access.net_acoustid_lookup("key", "fp", 10);
    ASSERT_FALSE(lookup);
    EXPECT_EQ(http_status(lookup.error()), 503);
  }
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], (std::pair<std::string, std::optional<json>>{"https://cache.example.org/v1/flags", std::nullopt}));
  EXPECT_EQ(asked[1].second, (json{{"n", 2}}));
  EXPECT_EQ(asked[2].first.rfind("https://api.acoustid.org/v2/lookup?client=key&", 0), 0u);
  EXPECT_EQ(server_.hits(), 0u);
}

}  // namespace
}  // namespace tolvar::meta::services

#include "meta/services/http_client.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::services {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeServer;
using testing::PacedFetchTest;

class HttpGetTest : public PacedFetchTest {
 protected:
  HttpClient client_ = shared_http_agent();
};

TEST_F(HttpGetTest, RequestsToOneHostGoOutOneSpacingApart) {
  FakeServer server([](const auto&, auto& res) { testing::answer_json(res, R"({"ok": true})"); });
  for (int i = 0; i < 3; ++i) {
    auto answer = http_get(client_, "mb.test", server.base_url() + "/x", 1100ms, {});
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ((*answer)["ok"], true);
  }
  // The first goes at once; the others wait for their slots at 1.1 and 2.2 s.
  EXPECT_EQ(sleeps(), (std::vector<std::chrono::nanoseconds>{1100ms, 1100ms}));
  EXPECT_EQ(server.hits(), 3u);
  // Another host has its own pacing.
  ASSERT_TRUE(http_get(client_, "other.test", server.base_url() + "/x", 1100ms, {}));
  EXPECT_EQ(sleeps().size(), 2u);
}

TEST_F(HttpGetTest, CallersAskingAtOnceQueueUpInTheOrderOfTheirSlots) {
  advance_on_sleep_ = false;  // every caller takes its slot at the same instant
  FakeServer server([](const auto&, auto& res) { testing::answer_json(res, "{}"); });
  std::vector<std::thread> callers;
  std::atomic<int> good = 0;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      if (http_get(client_, "mb.test", server.base_url() + "/x", 1100ms, {})) ++good;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(good, 3);
  auto waits = sleeps();
  std::sort(waits.begin(), waits.end());
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{1100ms, 2200ms}));
}

TEST_F(HttpGetTest, ThrottlingAnswersAreRetriedThreeTimesWithGrowingPauses) {
  FakeServer server([](const auto&, auto& res) { testing::answer_json(res, R"({"error": "busy"})", 503); });
  auto answer = http_get(client_, "busy.test", server.base_url() + "/x?key=SECRET", 350ms, {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(http_status(answer.error()), 503);
  EXPECT_EQ(answer.error().text(), "HTTP 503 from " + server.base_url() + "/x");
  EXPECT_EQ(server.hits(), 4u);
  EXPECT_EQ(sleeps(), (std::vector<std::chrono::nanoseconds>{2s, 4s, 8s}));
  EXPECT_EQ(host_pacing("busy.test")->extra, 1s);
}

TEST_F(HttpGetTest, AThrottledHostHoldsBackItsNextCallers) {
  std::atomic<int> calls = 0;
  FakeServer server([&](const auto&, auto& res) {
    if (calls++ == 0) {
      res.status = 429;
    } else {
      testing::answer_json(res, R"([1, 2])");
    }
  });
  const auto start = clock_.steady_now();
  auto answer = http_get(client_, "slow.test", server.base_url() + "/x", 350ms, {});
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(*answer, json::array({1, 2}));
  EXPECT_EQ(sleeps(), (std::vector<std::chrono::nanoseconds>{2s}));
  // One throttled answer (+250 ms) and one good one (-25 ms).
  EXPECT_EQ(host_pacing("slow.test")->extra, 225ms);
  EXPECT_EQ(host_pacing("slow.test")->next, start + 2s + 350ms + 250ms);
}

TEST_F(HttpGetTest, OtherFailuresReturnAtOnceAndLeaveThePacingAlone) {
  struct Case {
    int status;
    std::string body;
    std::optional<int> failure_status;
  };
  for (const auto& c : std::vector<Case>{{404, R"({"error": "Not Found"})", 404},
                                         {500, "oops", 500},
                                         {200, "<html>not json</html>", std::nullopt}}) {
    FakeServer server([&](const auto&, auto& res) { testing::answer_json(res, c.body, c.status); });
    auto answer = http_get(client_, "plain.test", server.base_url() + "/x?token=SECRET", 100ms, {});
    ASSERT_FALSE(answer) << c.status;
    EXPECT_EQ(http_status(answer.error()), c.failure_status);
    EXPECT_EQ(answer.error().text().find("SECRET"), std::string::npos) << answer.error().text();
    EXPECT_EQ(server.hits(), 1u);
    EXPECT_EQ(host_pacing("plain.test")->extra, 0ns);
  }
}

TEST_F(HttpGetTest, ExtraDelayStaysBetweenNothingAndTwoSeconds) {
  EXPECT_FALSE(host_pacing("never.test"));
  note_host_answer("never.test", HostOutcome::throttled_for(5s));  // unknown hosts are left alone
  EXPECT_FALSE(host_pacing("never.test"));

  FakeServer server([](const auto&, auto& res) { testing::answer_json(res, "{}"); });
  ASSERT_TRUE(http_get(client_, "caps.test", server.base_url(), 100ms, {}));
  for (int i = 0; i < 20; ++i) note_host_answer("caps.test", HostOutcome::throttled_for(0s));
  EXPECT_EQ(host_pacing("caps.test")->extra, 2s);
  for (int i = 0; i < 79; ++i) note_host_answer("caps.test", HostOutcome::good());
  EXPECT_EQ(host_pacing("caps.test")->extra, 25ms);
  for (int i = 0; i < 3; ++i) note_host_answer("caps.test", HostOutcome::good());
  EXPECT_EQ(host_pacing("caps.test")->extra, 0ns);

  const auto before = host_pacing("caps.test")->next;
  note_host_answer("caps.test", HostOutcome::throttled_for(10s));
  EXPECT_EQ(host_pacing("caps.test")->next, std::max(before, clock_.steady_now() + 10s));
}

TEST_F(HttpGetTest, SwitchedOffHostsAreRefusedByTheirWholeName) {
  FakeServer server([](const auto&, auto& res) { testing::answer_json(res, "{}"); });
  client_.switch_off_for_scans("MusicBrainz.org");
  auto refused = http_get(client_, "MUSICBRAINZ.ORG", server.base_url(), 1100ms, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "not asked: MUSICBRAINZ.ORG is switched off for scans");
  EXPECT_FALSE(host_pacing("MUSICBRAINZ.ORG"));
  EXPECT_EQ(server.hits(), 0u);

  EXPECT_TRUE(http_get(client_, "musicbrainz.org.test", server.base_url(), 1100ms, {}));
  EXPECT_TRUE(http_get(client_, "musicbrainz.or", server.base_url(), 1100ms, {}));
}

TEST_F(HttpGetTest, AnswersNestedTooDeeplyAreRefused) {
  FakeServer server([](const auto& req, auto& res) {
    const std::size_t depth = req.path == "/deep" ? 100000 : 200;
    testing::answer_json(res, std::string(depth, '[') + std::string(depth, ']'));
  });
  auto deep = http_get(client_, "deep.test", server.base_url() + "/deep", 0ms, {});
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), fmt::format("the answer from {}/deep can't be read: the JSON text is nested deeper "
                                             "than 256 levels",
                                             server.base_url()));
  EXPECT_TRUE(http_get(client_, "deep.test", server.base_url() + "/shallow", 0ms, {}));
}

TEST_F(HttpGetTest, ASubstituteAnswersInPlaceOfTheNetwork) {
  testing::ScopedEnvVar no_lookups("TOLVAR_NO_LOOKUPS", "1");
  std::vector<std::string> asked;
  client_.substitute = [&](const std::string& address) -> base::Result<json> {
    asked.push_back(address);
    return json{{"from", "substitute"}};
  };
  auto answer = http_get(client_, "api.acoustid.org", "https://api.acoustid.org/v2/lookup", 350ms, {});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["from"], "substitute");
  EXPECT_EQ(asked, std::vector<std::string>{"https://api.acoustid.org/v2/lookup"});
  EXPECT_FALSE(host_pacing("api.acoustid.org"));
}

TEST_F(HttpGetTest, BuildsWithoutLookupsRefuseEveryPublicAddress) {
  testing::ScopedEnvVar no_lookups("TOLVAR_NO_LOOKUPS", "1");
  auto refused = http_get(client_, "musicbrainz.org", "https://musicbrainz.org/ws/2/x", 1100ms, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Looking things up online is off on this build (TOLVAR_NO_LOOKUPS)");
  EXPECT_FALSE(host_pacing("musicbrainz.org"));

  FakeServer server([](const auto&, auto& res) { testing::answer_json(res, "{}"); });
  EXPECT_TRUE(http_get(client_, "musicbrainz.org", server.base_url() + "/ws/2/x", 1100ms, {}));
}

TEST(LookupsBlocked, OnlyTheValueOneBlocksAndOnlyNonLocalAddresses) {
  struct Case {
    std::optional<std::string> value;
    const char* address;
    bool blocked;
  };
  for (const auto& c : std::vector<Case>{
           {"1", "http://localhost:8080/x", false},
           {"1", "https://[::1]/x", false},
           {"1", "http://127.0.0.1/", false},
           {"1", "HTTP://LocalHost:9/", false},
           {"1", "http://localhost:/x", true},
           {"1", "http://user@127.0.0.1/", true},
           {"1", "ftp://127.0.0.1/", true},
           {"1", "https://musicbrainz.org/ws/2/", true},
           {"1", "http://127.0.0.1.example.org/", true},
           {"1", "not a url", true},
           {"0", "https://musicbrainz.org/", false},
           {"true", "https://musicbrainz.org/", false},
           {std::nullopt, "https://musicbrainz.org/", false},
       }) {
    base::MapEnv env;
    if (c.value) env.set("TOLVAR_NO_LOOKUPS", *c.value);
    auto result = lookups_blocked(c.address, env);
    EXPECT_EQ(!result, c.blocked) << c.address << " with " << c.value.value_or("(unset)");
    if (!result) {
      EXPECT_EQ(result.error().text(), "Looking things up online is off on this build (TOLVAR_NO_LOOKUPS)");
    }
  }
}

TEST(LocalUrls, AreLoopbackHostsWithAtMostAPort) {
  struct Case {
    const char* address;
    bool local;
  };
  for (const auto& c : std::vector<Case>{
           {"http://127.0.0.1", true},
           {"https://localhost:443/a?b#c", true},
           {"http://[::1]:8080", true},
           {"http://LOCALHOST/", true},
           {"http://127.0.0.1:/", false},
           {"http://@127.0.0.1/", false},
           {"http://a:b@localhost/", false},
           {"http://localhost.evil.test/", false},
           {"http://127.0.0.2/", false},
           {"ws://localhost/", false},
           {"localhost:80", false},
           {"http:/localhost", false},
       }) {
    EXPECT_EQ(is_local_url(c.address), c.local) << c.address;
  }
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(eq_ignore_ascii_case("MusicBrainz.ORG", "musicbrainz.org"));
  EXPECT_FALSE(eq_ignore_ascii_case("musicbrainz.org", "musicbrainz.or"));
  EXPECT_FALSE(eq_ignore_ascii_case("Ä", "ä"));
  EXPECT_TRUE(eq_ignore_ascii_case("", ""));
}

TEST_F(HttpGetTest, RequestsCarryTheAgentAndTheCallersHeaders) {
  FakeServer server([](const auto&, auto& res) { testing::answer_json(res, "{}"); });
  ASSERT_TRUE(http_get(client_, "h.test", server.base_url() + "/a?b=c", 0ns, {{"Accept", "application/json"}}));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].user_agent, "Tolvar/0.1.0 ( https://tolvar.app )");
  EXPECT_EQ(seen[0].accept, "application/json");
  EXPECT_EQ(seen[0].target, "/a?b=c");
}

TEST_F(HttpGetTest, AnswersOverTenMebibytesAreRefused) {
  FakeServer server([](const auto&, auto& res) {
    testing::answer_json(res, "[" + std::string(kBodyLimit, ' ') + "]");
  });
  auto answer = http_get(client_, "big.test", server.base_url() + "/big?key=SECRET", 0ns, {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "the answer from " + server.base_url() + "/big is larger than 10 MiB");
}

TEST_F(HttpGetTest, RedirectsAreFollowedToHttpOnly) {
  FakeServer server([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/moved") {
      res.set_redirect("/here");
    } else if (req.path == "/to-file") {
      res.set_redirect("file:///etc/hostname");
    } else {
      testing::answer_json(res, R"({"here": 1})");
    }
  });
  {
    testing::ScopedEnvVar online("TOLVAR_NO_LOOKUPS", std::nullopt);
    auto followed = http_get(client_, "r.test", server.base_url() + "/moved", 0ns, {});
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_EQ((*followed)["here"], 1);
    auto refused = http_get(client_, "r.test", server.base_url() + "/to-file", 0ns, {});
    ASSERT_FALSE(refused);
    EXPECT_FALSE(http_status(refused.error()));
  }
  // With lookups off, a local server's redirect is not followed anywhere.
  testing::ScopedEnvVar offline("TOLVAR_NO_LOOKUPS", "1");
  auto held = http_get(client_, "r.test", server.base_url() + "/moved", 0ns, {});
  ASSERT_FALSE(held);
  EXPECT_EQ(http_status(held.error()), 302);
}

TEST_F(HttpGetTest, ASlowAnswerTimesOutWithoutARetry) {
  FakeServer server([](const auto&, auto& res) {
    std::this_thread::sleep_for(1s);
    testing::answer_json(res, "{}");
  });
  client_.agent.timeout = 100ms;
  auto answer = http_get(client_, "sleepy.test", server.base_url() + "/x", 0ns, {});
  ASSERT_FALSE(answer);
  EXPECT_FALSE(http_status(answer.error()));
  EXPECT_EQ(server.hits(), 1u);
}

}  // namespace
}  // namespace tolvar::meta::services

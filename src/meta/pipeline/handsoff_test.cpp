#include "meta/pipeline/handsoff.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include <nlohmann/json.hpp>

#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "meta/pipeline/listening_queue.h"
#include "meta/pipeline/lookup_retry.h"
#include "meta/pipeline/pipeline.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::pipeline {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string rec(char c) { return std::string(8, c) + "-1111-2222-3333-" + std::string(12, c); }

class HandsoffTest : public testing::PacedFetchTest {
 protected:
  void SetUp() override {
    PacedFetchTest::SetUp();
    auto s = core::store::Store::open(dir_.path() / "library.db");
    ASSERT_TRUE(s) << s.error().chain();
    store_.emplace(std::move(*s));
    pipeline_.emplace(*store_, dir_.path() / "models", ServiceKeys{});
  }
  core::store::Store& store() { return *store_; }
  Pipeline& p() { return *pipeline_; }

  void serve(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    server_ = std::make_unique<testing::FakeServer>(std::move(handler));
    p().shared_cache = services::CacheClient{server_->base_url(), "install-1", "secret-1"};
  }

  struct Song {
    std::string status = "unidentified";
    std::optional<std::string> recording{};
    std::optional<std::string> fingerprint = "AQAD";
    double duration = 200;
    std::optional<std::string> vector_source = "local";  // none: no vector
    std::string cache_status = "local";
    double coverage = 0.5;
  };
  std::int64_t add(const Song& s) {
    auto r = store().db().execute(
        "INSERT INTO tracks (path, size, mtime, status, fingerprint, duration_s, mb_recording_id)"
        " VALUES (?1, 1, 1, ?2, ?3, ?4, ?5)",
        "/m/" + std::to_string(next_++) + ".mp3", s.status, s.fingerprint, s.duration, s.recording);
    EXPECT_TRUE(r) << r.error().chain();
    const auto id = store().db().last_insert_rowid();
    if (s.vector_source) {
      const std::string blob(8, '\0');
      EXPECT_TRUE(store().db().execute(
          "INSERT INTO audio_vec (track_id, model_id, preproc_version, vec, source, coverage, cache_status)"
          " VALUES (?1, ?2, 'v1', CAST(?3 AS BLOB), ?4, ?5, ?6)",
          id, kAudioModelId, blob, *s.vector_source, s.coverage, s.cache_status));
    }
    return id;
  }
  std::int64_t count(const std::string& sql) { return store().db().query_one<std::int64_t>(sql).value_or(-1); }

  tolvar::testing::TempDir dir_;
  std::optional<core::store::Store> store_;
  std::optional<Pipeline> pipeline_;
  std::unique_ptr<testing::FakeServer> server_;
  int next_ = 0;
};

TEST_F(HandsoffTest, WhoIsDueForHandOff) {
  const auto plain = add({});
  const auto tagged = add({.status = "tagged"});
  const auto waiting_identify = add({});
  ASSERT_TRUE(schedule_lookup_retry(store(), waiting_identify, retry_reason::identify));
  const auto waiting_key = add({.status = "embedded"});
  ASSERT_TRUE(schedule_lookup_retry(store(), waiting_key, retry_reason::no_acoustid_key));
  add({.status = "embedded"});           // identification hasn't ended
  add({.recording = rec('a')});          // identified
  add({.fingerprint = std::nullopt});    // no fingerprint
  add({.fingerprint = ""});
  add({.duration = 0.5});                // too short
  add({.status = "remote"});
  add({.vector_source = "server"});      // the cache's own vector
  add({.vector_source = std::nullopt});  // nothing to send
  const auto sent_before = add({});
  ASSERT_TRUE(handsoff_due(store(), 1));  // makes the table
  auto marked = store().db().execute(
      "INSERT INTO handsoff_shared (track_id, model_id, preproc, at) VALUES (?1, ?2, 'v1', 1)", sent_before, kAudioModelId);
  ASSERT_TRUE(marked) << marked.error().chain();

  auto due = handsoff_due(store(), 100);
  ASSERT_TRUE(due) << due.error().chain();
  EXPECT_EQ(*due, (std::vector<std::int64_t>{plain, tagged, waiting_key}));
  EXPECT_EQ(*handsoff_due(store(), 2), (std::vector<std::int64_t>{plain, tagged}));
}

TEST_F(HandsoffTest, RefusedForGoodIsMarkedAConnectionFailureIsNot) {
  int status = 413;
  serve([&status](const auto&, auto& res) { testing::answer_json(res, "{}", status); });
  const auto a = add({});
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET title = 'Kept Title' WHERE id = ?1", a));
  ASSERT_TRUE(store().put_mutant_tags(a, std::vector<std::pair<std::string, std::string>>{{"title", "  "},
                                                                                         {"tracknumber", "04/9"}}));
  EXPECT_EQ(share_unidentified_track(store(), *p().shared_cache, a), ShareOutcome::sent);
  EXPECT_EQ(count("SELECT count(*) FROM handsoff_shared"), 1);
  const json body = json::parse(server_->seen().at(0).body);
  EXPECT_EQ(body["who"]["track_no"], 4);
  EXPECT_EQ(body["coverage"], 50);
  EXPECT_EQ(share_unidentified_track(store(), *p().shared_cache, a), ShareOutcome::nothing_to_do);
  EXPECT_EQ(server_->hits(), 1u);

  const auto b = add({});
  p().shared_cache->base_url = "http://127.0.0.1:1";  // nothing listens there
  EXPECT_EQ(share_unidentified_track(store(), *p().shared_cache, b), ShareOutcome::not_sent);
  EXPECT_EQ(*handsoff_due(store(), 10), std::vector<std::int64_t>{b});
}

TEST_F(HandsoffTest, AFlaggedAnswerMarksTheVector) {
  serve([](const auto&, auto& res) { testing::answer_json(res, R"({"status": "provisional", "flagged": true})"); });
  const auto a = add({.status = "tagged", .recording = rec('a'), .coverage = 0.8});
  EXPECT_TRUE(share_track(p(), a));
  EXPECT_EQ(store().db().query_one<std::string>("SELECT cache_status FROM audio_vec").value_or(""), "flagged");
  const json body = json::parse(server_->seen().at(0).body);
  EXPECT_EQ(body["mbid"], rec('a'));
  EXPECT_EQ(body["coverage"], 80);
  EXPECT_EQ(server_->seen().at(0).secret, "secret-1");

  const auto b = add({.status = "tagged", .recording = rec('b'), .vector_source = "server"});
  EXPECT_FALSE(share_track(p(), b));
  EXPECT_EQ(server_->hits(), 1u);
}

TEST_F(HandsoffTest, TwoThreadsGivingOneSongSendOneRequest) {
  advance_on_sleep_ = false;
  std::mutex m;
  std::condition_variable cv;
  bool arrived = false, release = false;
  serve([&](const auto&, auto& res) {
    std::unique_lock lock(m);
    arrived = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    testing::answer_json(res, R"({"status": "trusted"})");
  });
  const auto a = add({.status = "tagged", .recording = rec('a')});
  auto first = std::async(std::launch::async, [&] {
    auto own = store().reopen();
    return own && *own && share_vectors_handsoff(**own, p().shared_cache, a, rec('a'));
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return arrived; });
  }
  EXPECT_FALSE(share_vectors_handsoff(store(), p().shared_cache, a, rec('a')));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(first.get());
  EXPECT_EQ(server_->hits(), 1u);
}

TEST_F(HandsoffTest, SharedVectorsAreWantedOnlyWhenBetterAndAskingPausesAfterAFailure) {
  bool fail = false;
  serve([&fail](const httplib::Request& req, httplib::Response& res) {
    if (fail) return testing::answer_json(res, "{}", 500);
    json out = json::array();
    const json body = json::parse(req.body);
    for (const auto& mbid : body["mbids"]) {
      out.push_back({{"mbid", mbid}, {"coverage", 80}});
      out.push_back({{"mbid", mbid}, {"coverage", 30}});
    }
    testing::answer_json(res, out.dump());
  });
  const auto same = add({.status = "tagged", .recording = rec('a'), .coverage = 0.8});
  const auto less = add({.status = "tagged", .recording = rec('b'), .coverage = 0.79});
  const auto short_id = add({.status = "tagged", .recording = rec('c').substr(1)});
  set_listening_queue({less, short_id});
  EXPECT_EQ(shared_vector_wanted(p(), same, 50), std::nullopt);
  ASSERT_EQ(server_->hits(), 1u);
  EXPECT_EQ(json::parse(server_->seen()[0].body)["mbids"], json({rec('a'), rec('b')}));
  EXPECT_EQ(shared_vector_wanted(p(), less, 50), rec('b'));  // remembered: no second ask
  EXPECT_EQ(shared_vector_wanted(p(), less, 90), std::nullopt);
  EXPECT_EQ(server_->hits(), 1u);

  const auto plan = prefetch_shared_vectors(p(), {same, less, short_id}, 50);
  EXPECT_EQ(plan.take, std::unordered_set<std::int64_t>{less});
  EXPECT_EQ(plan.asked, (std::unordered_set<std::int64_t>{same, less}));

  fail = true;
  clock_.advance(601s);
  EXPECT_FALSE(wants_shared_vector(p(), less, 50));
  const auto asked = server_->hits();
  clock_.advance(599s);
  EXPECT_FALSE(wants_shared_vector(p(), less, 50));
  EXPECT_TRUE(prefetch_shared_vectors(p(), {less}, 50).asked.empty());
  EXPECT_EQ(server_->hits(), asked);  // paused: nothing asked
  set_listening_queue({});
}

TEST_F(HandsoffTest, SharingRunsStopAtTheStopFlag) {
  serve([](const auto&, auto& res) { testing::answer_json(res, R"({"status": "trusted"})"); });
  add({.status = "tagged", .recording = rec('a')});
  add({.status = "tagged", .recording = rec('b')});
  add({});
  std::atomic<bool> stop{true};
  share_local_vectors(p(), stop);
  EXPECT_EQ(server_->hits(), 0u);
  stop = false;
  share_local_vectors(p(), stop);
  EXPECT_EQ(server_->hits(), 3u);
  EXPECT_EQ(count("SELECT count(*) FROM audio_vec WHERE cache_status = 'trusted'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM handsoff_shared"), 1);
  p().share_songs = false;
  EXPECT_EQ(share_waiting(p(), 50), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

}  // namespace
}  // namespace tolvar::meta::pipeline

#include "meta/pipeline/release_steps.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "meta/services/http_client.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::pipeline {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ReleaseStepsTest : public testing::PacedFetchTest {
 protected:
  void SetUp() override {
    PacedFetchTest::SetUp();
    reset_release_backoff_for_test();
    auto s = core::store::Store::open(dir_.path() / "library.db");
    ASSERT_TRUE(s) << s.error().chain();
    store_.emplace(std::move(*s));
    mb_ = std::make_unique<testing::FakeServer>([](const httplib::Request& req, httplib::Response& res) {
      const std::string id = req.path.substr(req.path.rfind('/') + 1);
      if (id.starts_with("bad")) return testing::answer_json(res, "{}", 500);
      testing::answer_json(res, json{{"id", id},
                                     {"media", {{{"tracks", {{{"recording", {{"id", "rec-" + id}}}}}}}}}}
                                        .dump());
    });
  }
  void TearDown() override {
    reset_release_backoff_for_test();
    PacedFetchTest::TearDown();
  }
  std::int64_t add(const std::string& path, const std::string& release, const std::string& status = "tagged") {
    EXPECT_TRUE(store_->db().execute(
        "INSERT INTO tracks (path, size, mtime, status, mb_release_id) VALUES (?1, 1, 1, ?2, ?3)", path, status,
        release.empty() ? std::optional<std::string>() : std::optional<std::string>(release)));
    return store_->db().last_insert_rowid();
  }
  services::HttpClient client() {
    auto c = services::shared_http_agent();
    c.musicbrainz_base = mb_->base_url();
    return c;
  }

  tolvar::testing::TempDir dir_;
  std::optional<core::store::Store> store_;
  std::unique_ptr<testing::FakeServer> mb_;
};

TEST_F(ReleaseStepsTest, FolderCandidatesBySongsThenByFileIds) {
  const std::string c_id = "cccccccc-cccc-cccc-cccc-cccccccccccc";
  const std::string b_id = "bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb";
  for (const auto* name : {"a1", "a2", "a3"}) add(fmt::format("/m/Artist/LP/{}.mp3", name), "A");
  add("/m/Artist/LP/CD2/b1.mp3", b_id);       // a disc folder counts
  add("/m/Artist/LP/Other/x.mp3", "X");       // a sibling album below does not
  add("/m/Artist/LPX/y.mp3", "Y");            // nor a folder that only starts alike
  add("/m/Artist/LP/r.mp3", "R", "remote");   // nor a remote song
  add("/m/Artist/LP/e1.mp3", "E");
  add("/m/Artist/LP/e2.mp3", "D");            // equal counts: byte order
  const auto own = add("/m/Artist/LP/g1.mp3", "G");  // the group's own songs are not counted
  const auto own2 = add("/m/Artist/LP/g2.mp3", "");
  const auto own3 = add("/m/Artist/LP/g3.mp3", "");
  ASSERT_TRUE(store_->put_mutant_tag(own, "musicbrainz_albumid", "  " + std::string("BBBBBBBB-BBBB-BBBB-BBBB-BBBBBBBBBBBB") + " "));
  ASSERT_TRUE(store_->put_mutant_tag(own2, "musicbrainz_albumid", c_id));
  ASSERT_TRUE(store_->put_mutant_tag(own3, "musicbrainz_albumid", "too-short"));
  auto got = folder_release_candidates(*store_, "/m/Artist/LP", {own, own2, own3});
  ASSERT_TRUE(got) << got.error().chain();
  // Equal counts go by byte order, so upper-case ids sort first; B is named once.
  EXPECT_EQ(*got, (std::vector<std::string>{"A", "D", "E", b_id, c_id}));
}

TEST(ReleaseTracklistRows, PositionsTitlesAndLengths) {
  const json release = json::parse(R"({"id": "r", "media": [
      {"tracks": [{"recording": {"id": "r1", "title": "Rec One", "length": 1000}},
                  {"recording": {"id": ""}},
                  {"title": "Three", "position": 9, "length": 3000, "recording": {"id": "r3", "length": 1}}]},
      {"position": 5.0, "tracks": [{"position": 2.5, "recording": {"id": "r4"}}]},
      {"position": 7, "tracks": "none"}]})");
  const auto rows = release_tracklist_rows(release);
  EXPECT_EQ(rows, (std::vector<core::store::ReleaseTrack>{{1, 1, "r1", "Rec One", 1000},
                                                          {1, 9, "r3", "Three", 3000},
                                                          {2, 1, "r4", "", std::nullopt}}));
}

TEST_F(ReleaseStepsTest, StoreTracklistNeedsAnIdAndATrack) {
  EXPECT_EQ(store_release_tracklist(*store_, json::parse(R"({"media": [{"tracks": [{"recording": {"id": "x"}}]}]})")),
            0u);
  EXPECT_EQ(store_release_tracklist(*store_, json::parse(R"({"id": "r", "media": []})")), 0u);
  EXPECT_EQ(store_release_tracklist(*store_, json::parse(R"({"id": "r", "media": [{"tracks": [{"recording": {"id": "x"}}]}]})")),
            1u);
  EXPECT_EQ(store_->release_tracks("r")->size(), 1u);
}

TEST_F(ReleaseStepsTest, FillStoresMissingAndBacksOffFailures) {
  const auto ok = add("/m/a.mp3", "good-1");
  const auto same = add("/m/b.mp3", "good-1");
  const auto bad = add("/m/c.mp3", "bad-1");
  const auto none = add("/m/d.mp3", "");
  const std::vector<std::int64_t> ids{ok, same, bad, none};
  StopFlag stop{false};
  auto c = client();
  EXPECT_EQ(fill_release_tracklists(*store_, c, ids, stop), 1u);
  EXPECT_EQ(mb_->hits(), 2u);
  // good-1 is stored now and bad-1 waits 600 s.
  EXPECT_EQ(fill_release_tracklists(*store_, c, ids, stop), 0u);
  EXPECT_EQ(mb_->hits(), 2u);
  clock_.advance(600s);
  EXPECT_EQ(fill_release_tracklists(*store_, c, ids, stop), 0u);
  EXPECT_EQ(mb_->hits(), 3u);
  // The second failure waits twice as long.
  clock_.advance(1199s);
  (void)fill_release_tracklists(*store_, c, ids, stop);
  EXPECT_EQ(mb_->hits(), 3u);
  clock_.advance(1s);
  (void)fill_release_tracklists(*store_, c, ids, stop);
  EXPECT_EQ(mb_->hits(), 4u);
  forget_release_backoff("bad-1");
  (void)fill_release_tracklists(*store_, c, ids, stop);
  EXPECT_EQ(mb_->hits(), 5u);

  stop = true;
  EXPECT_EQ(fill_release_tracklists(*store_, c, {add("/m/e.mp3", "good-2")}, stop), 0u);
  EXPECT_EQ(mb_->hits(), 5u);
}

TEST_F(ReleaseStepsTest, TwentyFiveFetchesACall) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(add(fmt::format("/m/{}.mp3", i), fmt::format("bad-{}", i)));
  ids.push_back(add("/m/last.mp3", "good-last"));
  StopFlag stop{false};
  auto c = client();
  EXPECT_EQ(fill_release_tracklists(*store_, c, ids, stop), 0u);
  EXPECT_EQ(mb_->hits(), 25u);
  // The rest are asked next time; the 25 that failed wait.
  EXPECT_EQ(fill_release_tracklists(*store_, c, ids, stop), 1u);
  EXPECT_EQ(mb_->hits(), 31u);
}

TEST_F(ReleaseStepsTest, TrackPathById) {
  const auto id = add("/m/a.mp3", "");
  EXPECT_EQ(track_path_by_id(*store_, id).value(), std::optional<std::string>("/m/a.mp3"));
  EXPECT_EQ(track_path_by_id(*store_, id + 1).value(), std::optional<std::string>());
}

TEST(ReleaseHelpers, PermilleAndQuietSeconds) {
  for (const auto& [fraction, want] : std::vector<std::pair<float, std::uint32_t>>{
           {0.4996f, 500}, {-1.0f, 0}, {1.7f, 1000}, {0.0005f, 1}, {0.0004f, 0}, {NAN, 0}}) {
    EXPECT_EQ(score_permille(fraction), want) << fraction;
  }
  for (const auto& [value, want] : std::vector<std::pair<std::optional<std::string>, std::uint64_t>>{
           {"45", 45}, {"+7", 7}, {"-5", 120}, {"4.5", 120}, {"", 120}, {std::nullopt, 120},
           {"99999999999999999999999", 120}}) {
    base::MapEnv env;
    if (value) env.set("TOLVAR_MODEL_QUIET_S", *value);
    EXPECT_EQ(model_quiet_seconds(env), want) << value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace tolvar::meta::pipeline

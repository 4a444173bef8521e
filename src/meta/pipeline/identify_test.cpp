#include "meta/pipeline/identify.h"

#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "meta/pipeline/lookup_retry.h"
#include "meta/pipeline/pipeline.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::pipeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string rec(char c) { return std::string(8, c) + "-1111-2222-3333-" + std::string(12, c); }

json recording(const std::string& id, double length_s, const std::string& release = "rel-1") {
  return {{"id", id},
          {"title", "Song Title"},
          {"length", length_s * 1000},
          {"artist-credit", {{{"name", "Ann"}, {"joinphrase", ""}, {"artist", {{"id", "art-1"}}}}}},
          {"releases", {{{"id", release}, {"title", "Album"}, {"status", "Official"}}}}};
}

struct Hit {
  std::string id;
  float score;
  std::optional<double> duration;
};

std::string acoustid_answer(const std::vector<Hit>& hits) {
  json results = json::array();
  for (const auto& h : hits) {
    json r = {{"id", h.id}};
    if (h.duration) r["duration"] = *h.duration;
    results.push_back({{"id", "res-" + h.id}, {"score", h.score}, {"recordings", {r}}});
  }
  return json{{"status", "ok"}, {"results", results}}.dump();
}

// Fake AcoustID and MusicBrainz; answers are set per test.
class IdentifyTest : public testing::PacedFetchTest {
 protected:
  void SetUp() override {
    PacedFetchTest::SetUp();
    auto s = core::store::Store::open(dir_.path() / "library.db");
    ASSERT_TRUE(s) << s.error().chain();
    store_.emplace(std::move(*s));
    acoustid_ = std::make_unique<testing::FakeServer>([this](const auto&, auto& res) {
      std::lock_guard lock(lock_);
      if (acoustid_body_.empty()) return testing::answer_json(res, "{}", 500);
      testing::answer_json(res, acoustid_body_);
    });
    mb_ = std::make_unique<testing::FakeServer>([this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(lock_);
      if (req.path == "/ws/2/recording" && req.has_param("query")) return testing::answer_json(res, search_);
      if (req.path == "/ws/2/recording" && req.has_param("release")) return testing::answer_json(res, release_recordings_);
      auto it = routes_.find(req.path);
      if (it == routes_.end()) return testing::answer_json(res, "{}", 404);
      testing::answer_json(res, it->second.second, it->second.first);
    });
    acoustid_url_.emplace("TOLVAR_ACOUSTID_URL", acoustid_->base_url());
  }
  void TearDown() override {
    pipeline_.reset();
    PacedFetchTest::TearDown();
  }

  Pipeline& pipeline(bool key = true, bool musicbrainz = true) {
    ServiceKeys keys;
    if (key) keys.acoustid = "client-key";
    pipeline_.emplace(*store_, dir_.path() / "models", keys);
    pipeline_->musicbrainz = musicbrainz;
    pipeline_->client.musicbrainz_base = mb_->base_url();
    return *pipeline_;
  }

  core::store::ToIdentify add(const std::string& path, double duration, bool identified = false) {
    auto r = store_->db().execute(
        "INSERT INTO tracks (path, size, mtime, status, fingerprint, duration_s, mb_recording_id, title)"
        " VALUES (?1, 1, 1, 'embedded', 'AQADfp', ?2, ?3, ?4)",
        path, duration, identified ? std::optional<std::string>("old-rec") : std::nullopt,
        identified ? std::optional<std::string>("Old") : std::nullopt);
    EXPECT_TRUE(r) << r.error().chain();
    return {store_->db().last_insert_rowid(), path, "AQADfp", duration};
  }
  std::string status(std::int64_t id) {
    return store_->db().query_one<std::string>("SELECT status FROM tracks WHERE id = ?1", id).value_or("?");
  }
  std::string retry(std::int64_t id) {
    if (!core::store::table_exists(*store_, "lookup_retry").value_or(false)) return "none";
    auto r = store_->db().query_optional<std::string>(
        "SELECT what || '|' || tries FROM lookup_retry WHERE track_id = ?1", id);
    return r && *r ? **r : "none";
  }
  std::vector<std::string> mb_paths() const {
    std::vector<std::string> out;
    for (const auto& t : mb_->targets()) out.push_back(t.substr(0, t.find('?')));
    return out;
  }

  // A real FLAC whose tags name a title and, when given, a recording.
  fs::path flac(const std::string& name, std::optional<std::string> recording_id) {
    const fs::path path = dir_.path() / name;
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(testing::run(fmt::format("sox -n -r 8000 -c 1 '{}' trim 0 1", path.string())));
    std::string tags = "'--set-tag=TITLE=Song Title'";
    if (recording_id) tags += " --set-tag=MUSICBRAINZ_TRACKID=" + *recording_id;
    EXPECT_TRUE(testing::run(fmt::format("metaflac {} '{}'", tags, path.string())));
    return path;
  }

  tolvar::testing::TempDir dir_;
  std::optional<core::store::Store> store_;
  std::optional<Pipeline> pipeline_;
  std::mutex lock_;
  std::string acoustid_body_ = acoustid_answer({});
  std::map<std::string, std::pair<int, std::string>> routes_;
  std::string search_ = R"({"recordings": []})";
  std::string release_recordings_ = R"({"recordings": []})";
  std::unique_ptr<testing::FakeServer> acoustid_;
  std::unique_ptr<testing::FakeServer> mb_;
  std::optional<testing::ScopedEnvVar> acoustid_url_;
};

TEST_F(IdentifyTest, StatusAndRetryRowOverTheEdgeCases) {
  struct Case {
    std::string name;
    std::vector<Hit> acoustid{};
    std::map<std::string, std::pair<int, std::string>> routes{};
    std::string search = R"({"recordings": []})";
    bool key = true;
    bool musicbrainz = true;
    std::optional<std::string> pin = std::nullopt;
    bool identified = false;
    double duration = 200;
    std::optional<std::string> file_recording = std::nullopt;  // a real file naming this recording
    std::string path = "/m/Album/03 Song Title.mp3";
    bool acoustid_fails = false;
    // After:
    std::optional<std::string> match = std::nullopt;
    std::string status = "embedded";
    std::string retry = "none";
    std::vector<std::string> not_asked = {};
  };
  const std::string ok_a = recording(rec('a'), 200).dump();
  const std::vector<Case> cases{
      {.name = "pinned recording found",
       .routes = {{"/ws/2/recording/" + rec('p'), {200, recording(rec('p'), 200).dump()}}},
       .pin = rec('p'),
       .match = rec('p')},
      {.name = "pinned 404 is as if unpinned",
       .acoustid = {{rec('a'), 0.95f, 200}},
       .routes = {{"/ws/2/recording/" + rec('a'), {200, ok_a}}},
       .pin = rec('p'),
       .match = rec('a')},
      {.name = "pinned 503 after its retries is a failure",
       .routes = {{"/ws/2/recording/" + rec('p'), {503, "{}"}}},
       .pin = rec('p'),
       .retry = "identify|1"},
      {.name = "scores under 0.8 dropped, the file's own recording first",
       .acoustid = {{rec('a'), 0.95f, 200}, {rec('b'), 0.93f, 200}, {rec('c'), 0.79f, 200}},
       .routes = {{"/ws/2/recording/" + rec('a'), {200, ok_a}},
                  {"/ws/2/recording/" + rec('b'), {200, recording(rec('b'), 200).dump()}}},
       .file_recording = rec('b'),
       .match = rec('b'),
       .not_asked = {"/ws/2/recording/" + rec('a')}},
      {.name = "AcoustID length 8 s off is skipped",
       .acoustid = {{rec('a'), 0.95f, 200}},
       .routes = {{"/ws/2/recording/" + rec('a'), {200, ok_a}}},
       .duration = 208,
       .status = "unidentified",
       .not_asked = {"/ws/2/recording/" + rec('a')}},
      {.name = "AcoustID length 7 s off passes",
       .acoustid = {{rec('a'), 0.95f, 201}},
       .routes = {{"/ws/2/recording/" + rec('a'), {200, recording(rec('a'), 201).dump()}}},
       .duration = 208,
       .match = rec('a')},
      {.name = "only the first three are tried, then the search",
       .acoustid = {{rec('a'), 0.95f, 400}, {rec('b'), 0.95f, 400}, {rec('c'), 0.95f, 400},
                    {rec('d'), 0.95f, 200}, {rec('e'), 0.95f, 200}},
       .routes = {{"/ws/2/recording/" + rec('d'), {200, recording(rec('d'), 200).dump()}}},
       .search = json{{"recordings", {{{"id", rec('s')}, {"title", "Song Title"}, {"score", 95}, {"length", 199000}}}}}.dump(),
       .match = rec('s'),
       .not_asked = {"/ws/2/recording/" + rec('d'), "/ws/2/recording/" + rec('e')}},
      {.name = "a search score of 89 is not taken",
       .search = json{{"recordings", {{{"id", rec('s')}, {"score", 89}, {"length", 200000}}}}}.dump(),
       .status = "unidentified"},
      {.name = "a search score of 90 within 7 s is taken",
       .search = json{{"recordings", {{{"id", rec('s')}, {"score", 90}, {"length", 180000}}}}}.dump(),
       .duration = 186,
       .match = rec('s')},
      {.name = "nothing matched, identified before",
       .identified = true,
       .status = "tagged"},
      {.name = "no key and no title waits for a key",
       .key = false,
       .path = "/m/Album/01.mp3",
       .retry = "no-acoustid-key|1"},
      {.name = "no key, identified before",
       .key = false,
       .identified = true,
       .path = "/m/Album/01.mp3",
       .status = "tagged",
       .retry = "no-acoustid-key|1"},
      {.name = "MusicBrainz off waits for it",
       .acoustid = {{rec('a'), 0.95f, 200}},
       .musicbrainz = false,
       .retry = "musicbrainz-off|1",
       .not_asked = {"/ws/2/recording/" + rec('a')}},
      {.name = "a failed lookup keeps an earlier identity",
       .identified = true,
       .acoustid_fails = true,
       .status = "tagged",
       .retry = "identify|1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_->db().execute_batch("DELETE FROM tracks; DELETE FROM field_override;"));
    services::reset_pacing_for_test();
    {
      std::lock_guard lock(lock_);
      acoustid_body_ = c.acoustid_fails ? "" : acoustid_answer(c.acoustid);
      routes_ = c.routes;
      search_ = c.search;
    }
    const std::size_t mb_before = mb_->hits();
    Pipeline& p = pipeline(c.key, c.musicbrainz);
    const std::string path = c.file_recording ? flac("Album/03 Song Title.flac", c.file_recording).string() : c.path;
    const auto row = add(path, c.duration, c.identified);
    if (c.pin) {
      ASSERT_TRUE(store_->pin_recording(row.track_id, *c.pin));
    }

    auto match = identify_track(p, row);
    ASSERT_TRUE(match) << match.error().chain();
    EXPECT_EQ(*match ? std::optional<std::string>((*match)->recording_id) : std::nullopt, c.match);
    EXPECT_EQ(status(row.track_id), c.status);
    EXPECT_EQ(retry(row.track_id), c.retry);
    const auto paths = mb_paths();
    for (const auto& path_not_asked : c.not_asked) {
      EXPECT_EQ(std::count(paths.begin() + static_cast<std::ptrdiff_t>(mb_before), paths.end(), path_not_asked), 0)
          << path_not_asked;
    }
  }
}

TEST_F(IdentifyTest, FiveFailuresInARowSkipTheRestOfThePass) {
  acoustid_body_.clear();
  Pipeline& p = pipeline();
  std::vector<core::store::ToIdentify> rows;
  for (int i = 0; i < 7; ++i) rows.push_back(add(fmt::format("/m/A/{:02} Song.mp3", i + 1), 200, i == 6));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(identify_track(p, rows[i]));
  // One completed lookup in between starts the count again.
  acoustid_body_ = acoustid_answer({});
  ASSERT_TRUE(identify_track(p, rows[4]));
  EXPECT_EQ(p.failed_lookups, 0u);
  acoustid_body_.clear();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(identify_track(p, rows[i]));
  ASSERT_TRUE(identify_track(p, rows[5]));
  EXPECT_EQ(p.failed_lookups, 5u);
  const std::size_t asked = acoustid_->hits();
  ASSERT_TRUE(identify_track(p, rows[6]));
  EXPECT_EQ(acoustid_->hits(), asked);
  EXPECT_EQ(status(rows[6].track_id), "tagged");  // skipped, identity kept
  EXPECT_EQ(retry(rows[6].track_id), "none");
}

TEST_F(IdentifyTest, TheNoKeyNoticeIsWrittenOnce) {
  Pipeline& p = pipeline(false);
  const auto a = add("/m/A/01.mp3", 200);
  const auto b = add("/m/A/02.mp3", 200);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(identify_track(p, a));
  ASSERT_TRUE(identify_track(p, b));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string notice = "tolvar: no AcoustID key on this device; unmatched songs wait for one\n";
  EXPECT_EQ(err.find(notice), err.rfind(notice));
  EXPECT_NE(err.find(notice), std::string::npos);
}

TEST_F(IdentifyTest, TwoSongsOnOneReleaseMakeItTheFoldersRelease) {
  json tracks = json::array();
  json listed = json::array();
  for (char c : {'a', 'b', 'c'}) {
    tracks.push_back({{"position", tracks.size() + 1}, {"recording", {{"id", rec(c)}}}});
    listed.push_back(recording(rec(c), 200));
  }
  routes_ = {{"/ws/2/recording/" + rec('a'), {200, recording(rec('a'), 200, "rel-A").dump()}},
             {"/ws/2/recording/" + rec('b'), {200, recording(rec('b'), 200, "rel-A").dump()}},
             {"/ws/2/release/rel-A", {200, json{{"id", "rel-A"}, {"title", "Album"},
                                                {"media", {{{"position", 1}, {"tracks", tracks}}}}}.dump()}}};
  release_recordings_ = json{{"recordings", listed}, {"recording-count", 3}}.dump();
  Pipeline& p = pipeline();
  ASSERT_TRUE(release_due_retries(p));
  std::vector<core::store::ToIdentify> rows;
  for (char c : {'a', 'b', 'c'}) rows.push_back(add(fmt::format("/m/Album/CD1/{} Song Title.mp3", c), 200));
  for (std::size_t i = 0; i < 3; ++i) {
    acoustid_body_ = acoustid_answer({{rec(static_cast<char>('a' + i)), 0.95f, 200}});
    if (i == 1) {
      EXPECT_EQ(folder_release(p.pass.folder_releases, "/m/Album"), std::nullopt);  // one song alone
    }
    auto match = identify_track(p, rows[i]);
    ASSERT_TRUE(match && *match) << i;
    EXPECT_EQ((*match)->release_id, "rel-A");
  }
  EXPECT_EQ(folder_release(p.pass.folder_releases, "/m/Album"), "rel-A");
  const auto paths = mb_paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/ws/2/recording/" + rec('c')), 0);  // found on the release

  testing::ScopedEnvVar off("TOLVAR_ALBUM_LOOKUPS", "0");
  const auto d = add("/m/Album/CD1/d Song Title.mp3", 200);
  acoustid_body_ = acoustid_answer({{rec('c'), 0.95f, 200}});
  routes_["/ws/2/recording/" + rec('c')] = {200, recording(rec('c'), 200, "rel-Z").dump()};
  auto match = identify_track(p, d);
  ASSERT_TRUE(match && *match);
  EXPECT_EQ((*match)->release_id, "rel-Z");
}

TEST_F(IdentifyTest, APassReleasesDueRetries) {
  const auto waiting_key = add("/m/A/1.mp3", 200).track_id;
  const auto due = add("/m/A/2.mp3", 200).track_id;
  const auto later = add("/m/A/3.mp3", 200).track_id;
  ASSERT_TRUE(store_->db().execute("UPDATE tracks SET status = 'unidentified'"));
  ASSERT_TRUE(schedule_lookup_retry(*store_, waiting_key, retry_reason::no_acoustid_key));
  ASSERT_TRUE(schedule_lookup_retry(*store_, due, retry_reason::identify));
  ASSERT_TRUE(schedule_lookup_retry(*store_, later, retry_reason::identify));
  ASSERT_TRUE(schedule_lookup_retry(*store_, later, retry_reason::identify));
  clock_.advance(std::chrono::seconds(900));
  Pipeline& p = pipeline(true);
  p.failed_lookups = 3;
  ASSERT_TRUE(release_due_retries(p));
  EXPECT_EQ(p.failed_lookups, 0u);
  EXPECT_EQ(status(waiting_key), "embedded");
  EXPECT_EQ(status(due), "embedded");
  EXPECT_EQ(status(later), "unidentified");
  auto queue = tracks_to_identify(p);
  ASSERT_TRUE(queue);
  std::vector<std::int64_t> ids;
  for (const auto& r : *queue) ids.push_back(r.track_id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{waiting_key, due}));
}

TEST_F(IdentifyTest, CandidatesForTheTagEditorMergeFingerprintAndSearch) {
  acoustid_body_ = acoustid_answer({{rec('a'), 0.876f, 200}, {rec('b'), 0.99f, 200}, {rec('z'), 0.5f, 200}});
  routes_ = {{"/ws/2/recording/" + rec('a'), {200, recording(rec('a'), 200).dump()}},
             {"/ws/2/recording/" + rec('b'), {404, "{}"}}};
  search_ = json{{"recordings", {{{"id", rec('a')}, {"title", "Song Title"}, {"score", 100}, {"length", 200000}},
                                 {{"id", rec('s')}, {"title", "Song Title"}, {"score", 120}, {"length", 150000}}}}}
                .dump();
  Pipeline& p = pipeline();
  const auto row = add("/m/Album/03 Song Title.mp3", 200);
  auto found = recording_candidates(p, row.track_id, 2);
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(*found, (std::vector<RecordingCandidate>{{rec('s'), "Song Title", 100, "MusicBrainz search"},
                                                     {rec('a'), "Song Title", 88, "Ann \xc2\xb7 Album \xc2\xb7 fingerprint"}}));
}

TEST(LuceneEscape, EveryOperatorGetsABackslash) {
  EXPECT_EQ(lucene_escape(R"(AC/DC: "Live" (1992) + more? a&b|c!{}[]^~*\)"),
            R"(AC\/DC\: \"Live\" \(1992\) \+ more\? a\&b\|c\!\{\}\[\]\^\~\*\\)");
  EXPECT_TRUE(loosely_same(std::string("Blue Road (Live)"), std::string("blue road")));
  EXPECT_FALSE(loosely_same(std::string("!!"), std::string("!!")));
  EXPECT_FALSE(loosely_same(std::nullopt, std::string("x")));
}

}  // namespace
}  // namespace tolvar::meta::pipeline

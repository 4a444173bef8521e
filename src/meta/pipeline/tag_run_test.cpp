#include "meta/pipeline/tag_run.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tolvar::meta::pipeline {
namespace {

std::vector<TagWorkerItem> songs(std::size_t n) {
  std::vector<TagWorkerItem> items;
  for (std::size_t i = 0; i < n; ++i) {
    TagWorkerItem item{"Ann", "Song " + std::to_string(i), std::nullopt};
    if (i % 2 == 0) item.album = "Album";
    items.push_back(item);
  }
  return items;
}

ServiceDetails tagged(const std::string& name, MetaSource source) {
  ServiceDetails d;
  d.tags.push_back(TagRow{name, "genre", "recording", 1.0f, source});
  return d;
}

// What the song loop saw, in the order it saw it.
struct Written {
  std::mutex lock;
  std::vector<std::size_t> order;
  std::vector<std::vector<std::string>> names;
  std::vector<std::thread::id> threads;
  TagSong song(std::function<base::Result<void>(std::size_t)> then = {}) {
    return [this, then](std::size_t index, ServiceDetails worker) -> base::Result<void> {
      if (then) TRY(then(index));
      std::lock_guard guard(lock);
      order.push_back(index);
      std::vector<std::string> n;
      for (const auto& t : worker.tags) n.push_back(t.name);
      names.push_back(n);
      threads.push_back(std::this_thread::get_id());
      return {};
    };
  }
};

TEST(TagRun, WithoutKeysTheCallingThreadTagsAloneFromFilledSlots) {
  Written written;
  StopFlag stop{false};
  ASSERT_TRUE(run_tag_workers(songs(4), TagWorkerFetch{}, stop, written.song()));
  EXPECT_EQ(written.order, (std::vector<std::size_t>{0, 1, 2, 3}));
  for (const auto& n : written.names) EXPECT_TRUE(n.empty());
  for (const auto& t : written.threads) EXPECT_EQ(t, std::this_thread::get_id());
  ASSERT_TRUE(run_tag_workers({}, TagWorkerFetch{}, stop, written.song()));
}

TEST(TagRun, AnswersInReverseOrderAreWrittenInBatchOrder) {
  const auto items = songs(6);
  std::mutex lock;
  std::condition_variable cv;
  std::size_t delivered = 0;
  std::vector<std::string> discogs_asked;
  TagWorkerFetch fetch;
  fetch.lastfm = [&](const TagWorkerItem& item) {
    std::unique_lock guard(lock);
    // The first song answers last: it waits for the other five.
    if (item.title == "Song 0") cv.wait(guard, [&] { return delivered == 5; });
    ++delivered;
    cv.notify_all();
    return tagged(item.title, MetaSource::LastFm);
  };
  fetch.discogs = [&](const TagWorkerItem& item) {
    std::lock_guard guard(lock);
    discogs_asked.push_back(item.title);
    return tagged("dc " + item.title, MetaSource::Discogs);
  };
  Written written;
  StopFlag stop{false};
  ASSERT_TRUE(run_tag_workers(items, fetch, stop, written.song()));
  ASSERT_EQ(written.order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  for (std::size_t i = 0; i < 6; ++i) {
    std::vector<std::string> expected = {items[i].title};
    if (items[i].album) expected.push_back("dc " + items[i].title);
    EXPECT_EQ(written.names[i], expected) << i;
  }
  // Songs without an album are never looked up at Discogs.
  EXPECT_EQ(discogs_asked, (std::vector<std::string>{"Song 0", "Song 2", "Song 4"}));
}

TEST(TagRun, HowTheSongLoopEnds) {
  struct Case {
    const char* name;
    bool stop_after_second;
    bool fail_third;
    bool ok;
    std::vector<std::size_t> written;
  };
  const std::vector<Case> cases = {
      {"a stop between songs", true, false, true, {0, 1}},
      {"a store error on the third song", false, true, false, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StopFlag stop{false};
    std::atomic<int> lastfm_calls{0};
    TagWorkerFetch fetch;
    fetch.lastfm = [&](const TagWorkerItem& item) {
      ++lastfm_calls;
      return tagged(item.title, MetaSource::LastFm);
    };
    Written written;
    const auto outcome = run_tag_workers(songs(40), fetch, stop, written.song([&](std::size_t index) -> base::Result<void> {
      if (c.fail_third && index == 2) return base::fail("disk I/O error");
      if (c.stop_after_second && index == 1) stop.store(true);
      return {};
    }));
    EXPECT_EQ(outcome.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(outcome.error().text(), "disk I/O error");
    }
    EXPECT_EQ(written.order, c.written);
    EXPECT_LE(lastfm_calls.load(), 40);
  }
}

TEST(TagRun, AWorkerThatThrowsFailsTheRunAfterEveryThreadEnded) {
  StopFlag stop{false};
  TagWorkerFetch fetch;
  fetch.lastfm = [](const TagWorkerItem& item) -> ServiceDetails {
    if (item.title == "Song 3") throw std::runtime_error("answer too deep");
    return tagged(item.title, MetaSource::LastFm);
  };
  fetch.discogs = [](const TagWorkerItem& item) { return tagged("dc " + item.title, MetaSource::Discogs); };
  Written written;
  const auto outcome = run_tag_workers(songs(8), fetch, stop, written.song());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), "tag worker failed: answer too deep");
  for (std::size_t index : written.order) EXPECT_LT(index, 3u);
}

TEST(TagRun, TakeFinishedWaitsForBothHalves) {
  TagSlots slots(2);
  slots.put_discogs(1, tagged("dc", MetaSource::Discogs));
  std::jthread producer([&] { slots.put_lastfm(1, tagged("lf", MetaSource::LastFm)); });
  const ServiceDetails got = slots.take_finished(1);
  ASSERT_EQ(got.tags.size(), 2u);
  EXPECT_EQ(got.tags[0].name, "lf");
  EXPECT_EQ(got.tags[1].name, "dc");
  slots.fill_lastfm_rest();
  slots.fill_discogs_rest();
  EXPECT_TRUE(slots.take_finished(0).tags.empty());
}

}  // namespace
}  // namespace tolvar::meta::pipeline

// ---- songs tagged for real: a real library, MusicBrainz behind a fake server.


#include <map>

#include <fmt/format.h>

#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "meta/pipeline/pipeline.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::pipeline {
namespace {

class TagSongTest : public testing::PacedFetchTest {
 protected:
  void SetUp() override {
    PacedFetchTest::SetUp();
    auto s = core::store::Store::open(dir_.path() / "library.db");
    ASSERT_TRUE(s) << s.error().chain();
    store_.emplace(std::move(*s));
    // Every lookup finds nothing: the narrow answers stay narrow, the release is gone.
    mb_ = std::make_unique<testing::FakeServer>([this](const httplib::Request& req, httplib::Response& res) {
      std::string key = req.path;
      if (req.has_param("release")) key += "?release=" + req.get_param_value("release");
      std::lock_guard guard(lock_);
      auto it = routes_.find(key);
      if (it == routes_.end()) return testing::answer_json(res, R"({"error": "Not Found"})", 404);
      testing::answer_json(res, it->second);
    });
    pipeline_.emplace(*store_, dir_.path() / "models", ServiceKeys{});
    pipeline_->client.musicbrainz_base = mb_->base_url();
    pipeline_->share_songs = false;
  }
  void TearDown() override {
    pipeline_.reset();
    PacedFetchTest::TearDown();
  }

  // One identified song; `wide` marks its answer as fetched with every include.
  TagItem add(const std::string& name, bool wide) {
    const std::string path = (dir_.path() / (name + ".flac")).string();
    EXPECT_TRUE(store_->db().execute(
        "INSERT INTO tracks (path, size, mtime, status, fingerprint, duration_s) VALUES (?1, 1, 1, 'identified', 'AQ', 200)",
        path));
    const std::int64_t id = store_->db().last_insert_rowid();
    EXPECT_TRUE(store_->db().execute(
        "INSERT INTO text_tag (track_id, source, kind, level, name, weight) VALUES (?1, 'Spotify', 'genre', 'artist', 'pop', 1)",
        id));
    tracks_.push_back({id, path, "AQ", 200});
    services::RecordingMatch m;
    m.recording_id = "rec-" + name;
    m.title = "Song " + name;
    m.artist = "Ann";
    m.release_id = "rel-gone";
    m.album = "Album";
    m.answer = {{"id", m.recording_id}, {"title", m.title}};
    if (wide) m.answer["_tolvar_wide"] = true;
    return {tracks_.size() - 1, m};
  }
  std::optional<std::string> column(const std::string& sql, std::int64_t id) {
    auto r = store_->db().query_optional<std::string>(sql, id);
    if (!r || !*r) return std::nullopt;
    return **r;
  }

  base::Result<void> run(std::vector<TagItem>& items, StopFlag& stop, std::vector<Progress>& reports) {
    const TagKeys keys;
    ReleaseRecordingsMemo recordings;
    services::TagMemo memo;
    DetailsMemo album_memo;
    TagRunCaches caches;
    const ProgressReporter report = [&](const Progress& p) { reports.push_back(p); };
    TagSongContext context{*pipeline_, keys, tracks_, expand_, recordings, memo, album_memo, caches, report, 0, 10};
    ::testing::internal::CaptureStderr();
    auto outcome = run_tag_workers(tag_worker_items(items), tag_worker_fetch(pipeline_->client, keys, album_memo), stop,
                                   [&](std::size_t i, ServiceDetails worker) {
                                     return tag_catalogue_song(context, i, items[i], std::move(worker));
                                   });
    ::testing::internal::GetCapturedStderr();
    return outcome;
  }

  tolvar::testing::TempDir dir_;
  std::optional<core::store::Store> store_;
  std::unique_ptr<testing::FakeServer> mb_;
  std::optional<Pipeline> pipeline_;
  std::vector<core::store::ToIdentify> tracks_;
  std::unordered_set<std::string> expand_;
  std::mutex lock_;
  std::map<std::string, std::string> routes_;
};

TEST_F(TagSongTest, SharedReleasesGiveNarrowSongsTheReleasesOwnView) {
  routes_["/ws/2/release/rel-x"] = R"({"id": "rel-x", "title": "Album", "media": [{"position": 1, "tracks": [
      {"position": 1, "recording": {"id": "rec-other"}}, {"position": 2, "recording": {"id": "rec-a"}}]}]})";
  routes_["/ws/2/recording?release=rel-x"] = R"({"recording-count": 1, "recordings": [
      {"id": "rec-a", "title": "Song a", "releases": [{"id": "rel-x", "title": "Expanded"}]}]})";
  struct Case {
    const char* name;
    bool listed;
    bool wide;
    nlohmann::json releases;
  };
  const std::vector<Case> cases = {
      {"a listed narrow song takes the view", true, false, nlohmann::json::parse(R"([{"id": "rel-x", "title": "Expanded"}])")},
      {"an unlisted release is not expanded", false, false, nullptr},
      {"a wide song keeps its own answer", true, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expand_.clear();
    if (c.listed) expand_.insert("rel-x");
    std::vector<TagItem> items = {add(std::string("a") + (c.wide ? "w" : "n") + (c.listed ? "l" : "u"), c.wide)};
    items[0].second.recording_id = "rec-a";
    items[0].second.release_id = "rel-x";
    items[0].second.answer["id"] = "rec-a";
    StopFlag stop{false};
    std::vector<Progress> reports;
    ASSERT_TRUE(run(items, stop, reports));
    const auto& answer = items[0].second.answer;
    EXPECT_EQ(answer.contains("releases") ? answer["releases"] : nlohmann::json(nullptr), c.releases);
    if (c.releases.is_array()) {
      EXPECT_EQ(items[0].second.track_no, 2);
    }
  }
}

TEST_F(TagSongTest, NarrowAnswersArePartialAndGoneReleasesAreNot) {
  std::vector<TagItem> items = {add("wide", true), add("narrow", false)};
  StopFlag stop{false};
  std::vector<Progress> reports;
  const auto outcome = run(items, stop, reports);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  const auto wide = tracks_[0].track_id;
  const auto narrow = tracks_[1].track_id;
  EXPECT_EQ(column("SELECT coalesce(needs_review, 'none') FROM tracks WHERE id = ?1", wide), "none");
  EXPECT_EQ(column("SELECT needs_review FROM tracks WHERE id = ?1", narrow), "partial-data");
  EXPECT_EQ(column("SELECT what FROM lookup_retry WHERE track_id = ?1", narrow), "tags");
  EXPECT_EQ(column("SELECT what FROM lookup_retry WHERE track_id = ?1", wide), std::nullopt);
  EXPECT_EQ(column("SELECT mb_recording_id FROM tracks WHERE id = ?1", wide), "rec-wide");
  for (auto id : {wide, narrow}) {
    EXPECT_EQ(column("SELECT status FROM tracks WHERE id = ?1", id), "tagged");
    EXPECT_EQ(column("SELECT count(*) || '' FROM text_tag WHERE track_id = ?1 AND source = 'Spotify'", id), "0");
    EXPECT_EQ(column("SELECT name FROM text_tag WHERE track_id = ?1 AND kind = 'title'", id),
              id == wide ? "Song wide" : "Song narrow");
  }
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], (Progress{tracks_[1].path, 4, 10, kPhaseIdentifying}));
}

TEST_F(TagSongTest, AStoreErrorOnTheThirdSongEndsTheRunWithTheFirstTwoWritten) {
  std::vector<TagItem> items = {add("one", true), add("two", true), add("three", true), add("four", true)};
  ASSERT_TRUE(store_->db().execute(fmt::format(
      "CREATE TRIGGER refuse_third BEFORE UPDATE ON tracks WHEN NEW.id = {} BEGIN SELECT RAISE(ABORT, 'refused'); END",
      tracks_[2].track_id)));
  StopFlag stop{false};
  std::vector<Progress> reports;
  const auto outcome = run(items, stop, reports);
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().chain().find("refused"), std::string::npos);
  const std::vector<std::string> expected = {"tagged", "tagged", "identified", "identified"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(column("SELECT status FROM tracks WHERE id = ?1", tracks_[i].track_id), expected[i]) << i;
  }
  EXPECT_EQ(reports.size(), 2u);
}

}  // namespace
}  // namespace tolvar::meta::pipeline

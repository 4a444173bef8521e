// The tag stage over a real library, with MusicBrainz, Last.fm and Discogs
// behind fake servers on 127.0.0.1: its run (finishes, workers, stops) and
// its phases (folder release, title and edition alignment, file album).

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/release_steps.h"
#include "meta/pipeline/stage_phases.h"
#include "meta/pipeline/tag_stage.h"
#include "meta/testing/fake_server.h"
#include "meta/testing/musicbrainz_answers.h"

namespace tolvar::meta::pipeline {
namespace {

using nlohmann::json;
using namespace testing::musicbrainz;
using services::RecordingMatch;

RecordingMatch match_of(const std::string& recording, const std::string& title, const std::vector<json>& releases,
                        std::size_t pick = 0, bool wide = false) {
  json answer = {{"id", recording}, {"title", title}, {"length", 200000}, {"artist-credit", credit()},
                 {"releases", releases}, {"score", 90}};
  if (wide) answer["_tolvar_wide"] = true;
  return services::build_recording_match(answer, releases.empty() ? nullptr : &answer["releases"][pick]);
}

class StageTest : public testing::PacedFetchTest {
 protected:
  void SetUp() override {
    PacedFetchTest::SetUp();
    reset_release_backoff_for_test();
    auto s = core::store::Store::open(dir_.path() / "library.db");
    ASSERT_TRUE(s) << s.error().chain();
    store_.emplace(std::move(*s));
    server_ = std::make_unique<testing::FakeServer>([this](const httplib::Request& req, httplib::Response& res) {
      if (on_request_) on_request_(req);
      std::string key = req.path;
      std::lock_guard guard(lock_);
      auto it = routes_.find(key);
      if (it == routes_.end()) return testing::answer_json(res, R"({"error": "Not Found"})", 404);
      testing::answer_json(res, it->second);
    });
    pipeline_.emplace(*store_, dir_.path() / "models", ServiceKeys{});
    pipeline_->client.musicbrainz_base = server_->base_url();
    pipeline_->client.lastfm_base = server_->base_url() + "/lastfm";
    pipeline_->client.discogs_base = server_->base_url() + "/discogs";
    pipeline_->share_songs = false;
  }
  void TearDown() override {
    pipeline_.reset();
    reset_release_backoff_for_test();
    PacedFetchTest::TearDown();
  }

  void route(const std::string& path, const json& body) {
    std::lock_guard guard(lock_);
    routes_[path] = body.dump();
  }
  void release(const json& answer) { route("/ws/2/release/" + answer["id"].get<std::string>(), answer); }

  // One identified song in `folder` (below the temporary folder).
  std::size_t add_song(const std::string& folder, const std::string& name) {
    const auto path = dir_.path() / folder / (name + ".flac");
    EXPECT_TRUE(store_->db().execute(
        "INSERT INTO tracks (path, size, mtime, status, fingerprint, duration_s) VALUES (?1, 1000, 1, 'identified', 'AQ', 200)",
        path.string()));
    tracks_.push_back({store_->db().last_insert_rowid(), path.string(), "AQ", 200});
    return tracks_.size() - 1;
  }
  void file_tag(std::size_t row, const std::string& key, const std::string& value) {
    ASSERT_TRUE(store_->db().execute("INSERT INTO mutant_tag (track_id, key, value, at) VALUES (?1, ?2, ?3, 1)",
                                     tracks_[row].track_id, key, value));
  }
  void choose(std::size_t row, const std::string& value) {
    ASSERT_TRUE(store_->db().execute("INSERT INTO field_override (track_id, field, value) VALUES (?1, 'album_choice', ?2)",
                                     tracks_[row].track_id, value));
  }
  std::string column(const std::string& sql, std::int64_t id) {
    auto r = store_->db().query_optional<std::optional<std::string>>(sql, id);
    if (!r || !*r || !**r) return "NULL";
    return ***r;
  }
  std::string status(std::size_t row) { return column("SELECT status FROM tracks WHERE id = ?1", tracks_[row].track_id); }
  std::vector<std::string> asked() { return server_->targets(); }
  bool asked_for(std::string_view part) {
    for (const auto& t : asked()) {
      if (t.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::size_t> all(const std::vector<TagItem>& items) {
    std::vector<std::size_t> g(items.size());
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = i;
    return g;
  }

  tolvar::testing::TempDir dir_;
  std::optional<core::store::Store> store_;
  std::unique_ptr<testing::FakeServer> server_;
  std::function<void(const httplib::Request&)> on_request_;
  std::optional<Pipeline> pipeline_;
  std::vector<core::store::ToIdentify> tracks_;
  std::mutex lock_;
  std::map<std::string, std::string> routes_;
};

// ---- the run

TEST_F(StageTest, HowTheRunFinishesItsSongs) {
  struct Case {
    const char* name;
    bool stop_before;
    bool by_id;          // the songs go to the tag workers
    bool fail_second;    // the second song's row refuses every change
    bool ok;
    std::vector<const char*> statuses;
    std::vector<std::uint64_t> done;
    bool tracklists_asked;
  };
  const std::vector<Case> cases = {
      {"finished here", false, false, false, true, {"tagged", "tagged", "tagged"}, {11, 12, 13}, true},
      {"stop before any direct song", true, false, false, true, {"identified", "identified", "identified"}, {}, false},
      {"stop with every song for the workers", true, true, false, true, {"identified", "identified", "identified"}, {}, false},
      {"the second song fails", false, false, true, false, {"tagged", "identified", "identified"}, {11}, false},
      {"through the workers without keys", false, true, false, true, {"tagged", "tagged", "tagged"}, {11, 12, 13}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tracks_.clear();
    ASSERT_TRUE(store_->db().execute("DELETE FROM tracks"));
    ASSERT_TRUE(store_->db().execute("DROP TRIGGER IF EXISTS refuse_second"));
    pipeline_->direct_ids.clear();
    reset_release_backoff_for_test();
    std::vector<TagItem> items;
    for (int i = 0; i < 3; ++i) {
      const auto row = add_song("Album " + std::to_string(i), "song" + std::to_string(i));
      items.emplace_back(row, match_of(mbid('r', i), "Song", {listed("rel-t", "Album", i + 1)}));
      if (c.by_id) pipeline_->direct_ids.insert(tracks_[row].track_id);
    }
    for (int i = 0; i < 7; ++i) add_song("Others", "other" + std::to_string(i));
    if (c.fail_second) {
      ASSERT_TRUE(store_->db().execute(fmt::format(
          "CREATE TRIGGER refuse_second BEFORE UPDATE ON tracks WHEN OLD.id = {} BEGIN SELECT RAISE(ABORT, 'refused'); END",
          tracks_[1].track_id)));
    }
    const auto before = server_->hits();
    std::vector<Progress> reports;
    StopFlag stop{c.stop_before};
    ::testing::internal::CaptureStderr();
    auto outcome = tag_stage(*pipeline_, tracks_, std::move(items), 40,
                             [&](const Progress& p) { reports.push_back(p); }, stop);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.has_value(), c.ok);
    for (std::size_t i = 0; i < c.statuses.size(); ++i) EXPECT_EQ(status(i), c.statuses[i]) << i;
    std::vector<std::uint64_t> done;
    for (const auto& r : reports) {
      EXPECT_EQ(r.total, 40u);
      EXPECT_EQ(r.phase, kPhaseIdentifying);
      done.push_back(r.done);
    }
    EXPECT_EQ(done, c.done);
    const auto targets = asked();
    bool tracklist = false;
    for (std::size_t i = before; i < targets.size(); ++i) tracklist |= targets[i].find("/ws/2/release/rel-t") == 0;
    EXPECT_EQ(tracklist, c.tracklists_asked);
  }
}

TEST_F(StageTest, AnEmptyBatchStillFetchesTheTracklistsItsRowsLack) {
  const auto row = add_song("A", "one");
  ASSERT_TRUE(store_->db().execute("UPDATE tracks SET mb_release_id = 'rel-e' WHERE id = ?1", tracks_[row].track_id));
  release(release_answer("rel-e", "E", {{mbid('r', 1), "One"}}));
  StopFlag stop{false};
  ASSERT_TRUE(tag_stage(*pipeline_, tracks_, {}, 1, {}, stop));
  EXPECT_TRUE(asked_for("/ws/2/release/rel-e"));
  EXPECT_EQ(status(row), "identified");

  // A song naming a row the batch doesn't have is refused before any work.
  std::vector<TagItem> stray;
  stray.emplace_back(5, match_of(mbid('r', 1), "One", {}));
  const auto asked_before = server_->hits();
  auto refused = tag_stage(*pipeline_, tracks_, std::move(stray), 1, {}, stop);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "tag stage: a song names row 5 of a batch of 1");
  EXPECT_EQ(server_->hits(), asked_before);

  reset_release_backoff_for_test();
  ASSERT_TRUE(store_->db().execute("DELETE FROM release_track"));
  const auto before = server_->hits();
  pipeline_->musicbrainz = false;
  ASSERT_TRUE(tag_stage(*pipeline_, tracks_, {}, 1, {}, stop));
  EXPECT_EQ(server_->hits(), before);
}

TEST_F(StageTest, AStopWhileTheTaggingThreadWaitsForLastfmEndsTheRun) {
  pipeline_->keys.lastfm = "key";
  std::vector<TagItem> items;
  for (int i = 0; i < 6; ++i) {
    const auto row = add_song("F", "s" + std::to_string(i));
    items.emplace_back(row, match_of(mbid('r', i), "Song " + std::to_string(i), {}));
    pipeline_->direct_ids.insert(tracks_[row].track_id);
  }
  StopFlag stop{false};
  // The first Last.fm question raises the stop: the workers take no new
  // song, the last one out fills the rest, and the waiting song wakes.
  on_request_ = [&](const httplib::Request& req) {
    if (req.path.find("/lastfm") == 0) stop.store(true);
  };
  ::testing::internal::CaptureStderr();
  auto outcome = tag_stage(*pipeline_, tracks_, std::move(items), 6, {}, stop);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome) << outcome.error().chain();
  std::size_t tagged = 0;
  for (std::size_t i = 0; i < 6; ++i) tagged += status(i) == "tagged";
  EXPECT_LT(tagged, 6u);
  EXPECT_FALSE(asked_for("/ws/2/release/"));  // no tracklists after a stop
}

TEST_F(StageTest, DiscogsIsAskedOnlyAboutSongsWithAnAlbum) {
  pipeline_->keys.discogs = "Discogs token=t";
  std::vector<TagItem> items;
  const auto with_album = add_song("D1", "a");
  items.emplace_back(with_album, match_of(mbid('r', 1), "One", {listed("rel-d", "Northern Lights", 1)}));
  const auto without = add_song("D2", "b");
  items.emplace_back(without, match_of(mbid('r', 2), "Two", {}));
  for (const auto& [row, match] : items) pipeline_->direct_ids.insert(tracks_[row].track_id);
  StopFlag stop{false};
  ::testing::internal::CaptureStderr();
  auto outcome = tag_stage(*pipeline_, tracks_, std::move(items), 2, {}, stop);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome) << outcome.error().chain();
  std::vector<std::string> discogs;
  for (const auto& t : asked()) {
    if (t.find("/discogs") == 0) discogs.push_back(t);
  }
  ASSERT_FALSE(discogs.empty());
  // The worker asks about the album; a song without one is asked about only
  // by its own title, when its tagging looks for an album.
  EXPECT_EQ(discogs, (std::vector<std::string>{
                         "/discogs/database/search?artist=Ann&release_title=Northern%20Lights&type=master&per_page=5",
                         "/discogs/database/search?artist=Ann&track=Two&type=master&per_page=10"}));
  EXPECT_FALSE(asked_for("/lastfm"));  // no Last.fm key: no Last.fm worker
  EXPECT_EQ(status(with_album), "tagged");
  EXPECT_EQ(status(without), "tagged");
}

// ---- folder release choice

TEST_F(StageTest, AFolderThatAgreesIsLeftAloneWithoutAQuestion) {
  std::vector<TagItem> items;
  for (int i = 0; i < 3; ++i) {
    items.emplace_back(add_song("Agree", "s" + std::to_string(i)),
                       match_of(mbid('r', i), "Song", {listed("rel-r", "Album", i + 1, 3)}));
  }
  const auto before = items;
  StageMemos memos{{}, {}, {}, release_fetch(pipeline_->client)};
  Replaced replaced;
  ASSERT_TRUE(choose_folder_release(*pipeline_, (dir_.path() / "Agree").string(), all(items), tracks_, items, memos,
                                    replaced));
  EXPECT_EQ(server_->hits(), 0u);
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].second.release_id, before[i].second.release_id);
  EXPECT_TRUE(replaced.empty());
  EXPECT_TRUE(memos.releases.empty());
}

TEST_F(StageTest, AUsersReleaseComesFirstAndMustHoldHalfTheFolder) {
  struct Case {
    const char* name;
    int on_users_release;  // how many of the four songs the user's release holds
    const char* first_song_release;
  };
  const std::vector<Case> cases = {{"holds two of four", 2, "rel-u2"}, {"holds one of four", 1, "rel-a"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tracks_.clear();
    ASSERT_TRUE(store_->db().execute("DELETE FROM tracks"));
    std::vector<std::pair<std::string, std::string>> all_four, users;
    std::vector<TagItem> items;
    for (int i = 0; i < 4; ++i) {
      const std::string rec = mbid('r', i);
      all_four.emplace_back(rec, "Song " + std::to_string(i));
      if (i < c.on_users_release) users.emplace_back(rec, "Song " + std::to_string(i));
      const auto row = add_song(c.name, "s" + std::to_string(i));
      file_tag(row, "album", "Named Album");
      items.emplace_back(row, match_of(rec, "Song " + std::to_string(i), {listed("rel-a", "Album", i + 1, 4)}));
      if (i == 0) {
        // The songs sit on another release of theirs, so the folder needs work.
        items.back().second.release_id = "rel-x";
      }
    }
    users.emplace_back(mbid('z', 9), "Extra");
    // The client keeps answers for its life: each case has its own release.
    const std::string users_id = fmt::format("rel-u{}", c.on_users_release);
    release(release_answer(users_id, "Users", users));
    release(release_answer("rel-a", "Album", all_four));
    choose(items[3].first, "release:" + users_id);
    StageMemos memos{{}, {}, {}, release_fetch(pipeline_->client)};
    Replaced replaced;
    ::testing::internal::CaptureStderr();
    auto done = choose_folder_release(*pipeline_, (dir_.path() / c.name).string(), all(items), tracks_, items, memos,
                                      replaced);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << done.error().chain();
    EXPECT_EQ(items[0].second.release_id, c.first_song_release);
    EXPECT_TRUE(asked_for("/ws/2/release/" + users_id));
    EXPECT_FALSE(asked_for("query="));  // the files' album is not searched for
  }
}

TEST_F(StageTest, AFingerprintMatchOffTheFoldersReleaseTakesTheAlbumsRecording) {
  const std::string a = mbid('r', 1), b = mbid('r', 2), first = mbid('r', 7);
  release(release_answer("rel-r", "Album", {{first, "First"}, {b, "Second"}}));
  release(release_answer("rel-o", "Single", {{a, "Second"}}));
  struct Case {
    const char* name;
    std::string own_recording;  // the song's match
    bool file_names_a;
    std::string expected;
    bool said;
  };
  std::string upper_b = b;
  for (auto& ch : upper_b) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::vector<Case> cases = {
      {"takes the album's recording", a, false, b, true},
      {"the file names its own", a, true, a, false},
      {"ids differing in case are one", upper_b, false, upper_b, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tracks_.clear();
    ASSERT_TRUE(store_->db().execute("DELETE FROM tracks"));
    std::vector<TagItem> items;
    const auto r0 = add_song(c.name, "01");
    items.emplace_back(r0, match_of(first, "First", {listed("rel-r", "Album", 1, 2)}));
    const auto r1 = add_song(c.name, "02");
    file_tag(r1, "tracknumber", "2");
    file_tag(r1, "title", "Second");
    if (c.file_names_a) file_tag(r1, "musicbrainz_trackid", a);
    std::vector<json> lists{listed("rel-o", "Single", 1, 1)};
    if (c.own_recording != a) lists.push_back(listed("rel-r", "Album", 2, 2));
    items.emplace_back(r1, match_of(c.own_recording, "Second", lists));
    items.back().second.score = 77;
    StageMemos memos{{}, {}, {}, release_fetch(pipeline_->client)};
    Replaced replaced;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(choose_folder_release(*pipeline_, (dir_.path() / c.name).string(), all(items), tracks_, items, memos,
                                      replaced));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(items[1].second.recording_id, c.expected);
    const std::string line = fmt::format(
        "tolvar: {}: AcoustID's recording {} isn't on this folder's release rel-r; taking the album's recording {} at "
        "its position\n",
        tracks_[r1].path, a, b);
    EXPECT_EQ(err.find(line) != std::string::npos, c.said) << err;
    if (c.said) {
      EXPECT_EQ(items[1].second.release_id, "rel-r");
      EXPECT_EQ(items[1].second.track_no, 2);
      EXPECT_EQ(items[1].second.score, 77);
    }
  }
}

TEST_F(StageTest, MistypedAnswersPassTheCandidateOver) {
  // Releases the fetch answers with media, ids and titles of the wrong kind.
  route("/ws/2/release/rel-m1", json{{"id", "rel-m1"}, {"title", 5}, {"media", "none"}});
  route("/ws/2/release/rel-m2", json{{"id", 7}, {"media", json::array({{{"tracks", json::array({"x", 1, nullptr})}}})}});
  route("/ws/2/release/rel-m3", json::array({1, 2}));
  std::vector<TagItem> items;
  const std::vector<json> odd_lists = {
      json{{"id", "rel-m1"}, {"title", json::array()}},
      json{{"id", "rel-m2"}, {"media", 3}},
      json{{"id", "rel-m3"}, {"release-group", "x"}},
  };
  for (int i = 0; i < 3; ++i) {
    const auto row = add_song("Odd", std::to_string(i));
    file_tag(row, "tracknumber", std::to_string(i + 1));
    file_tag(row, "title", "Odd " + std::to_string(i));
    items.emplace_back(row, match_of(mbid('r', i), "Song", {odd_lists[static_cast<std::size_t>(i)]}));
    items.back().second.answer["releases"].push_back("not a release");
  }
  // An answer with no releases list at all, and one whose list is a text.
  items[1].second.answer.erase("releases");
  items[2].second.answer["releases"] = "none";
  const auto before = items;
  StopFlag stop{false};
  ::testing::internal::CaptureStderr();
  auto outcome = tag_stage(*pipeline_, tracks_, items, 3, {}, stop);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_TRUE(asked_for("/ws/2/release/rel-m1"));
  EXPECT_TRUE(asked_for("/ws/2/release/rel-m3"));
  StageMemos memos{{}, {}, {}, release_fetch(pipeline_->client)};
  Replaced replaced;
  ASSERT_TRUE(choose_folder_release(*pipeline_, (dir_.path() / "Odd").string(), all(items), tracks_, items, memos,
                                    replaced));
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].second.recording_id, before[i].second.recording_id);
    EXPECT_EQ(status(i), "tagged");
  }
}

TEST_F(StageTest, AnEarlierSongOfTheFolderJoinsTheBatchOnItsRelease) {
  struct ManagedHere {
    explicit ManagedHere(const std::filesystem::path& root) {
      core::folders::set_hands_off(false, root / "data");
      core::folders::set_managed_roots({root.string()});
    }
    ~ManagedHere() { core::folders::detail::reset_folder_state_for_tests(); }
  } managed(dir_.path());
  const std::string one = mbid('r', 1), two = mbid('r', 2), three = mbid('r', 3);
  release(release_answer("rel-new", "Album", {{one, "One"}, {two, "Two"}, {three, "Three"}}));
  std::vector<TagItem> items;
  items.emplace_back(add_song("Re", "01"), match_of(one, "One", {listed("rel-new", "Album", 1, 3)}));
  items.emplace_back(add_song("Re", "02"), match_of(two, "Two", {listed("rel-x", "Single", 1, 1), listed("rel-new", "Album", 2, 3)}));
  // Tagged by an earlier run onto another release, sitting at place 3.
  const auto earlier = add_song("Re", "03");
  ASSERT_TRUE(store_->db().execute(
      "UPDATE tracks SET status = 'tagged', mb_recording_id = ?2, mb_release_id = 'rel-old', title = 'Three' WHERE id = ?1",
      tracks_[earlier].track_id, three));
  file_tag(earlier, "tracknumber", "3");
  std::vector<core::store::ToIdentify> batch{tracks_[0], tracks_[1]};
  StopFlag stop{false};
  std::vector<Progress> reports;
  ::testing::internal::CaptureStderr();
  auto outcome = tag_stage(*pipeline_, batch, std::move(items), 3, [&](const Progress& p) { reports.push_back(p); }, stop);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_NE(err.find(fmt::format(
                "tolvar: {}: re-placed from its earlier release onto this folder's release rel-new (recording {})",
                tracks_[earlier].path, three)),
            std::string::npos)
      << err;
  for (std::size_t row : {0u, 1u, 2u}) {
    EXPECT_EQ(column("SELECT mb_release_id FROM tracks WHERE id = ?1", tracks_[row].track_id), "rel-new") << row;
  }
  // The appended song counts among the rows: three rows, three finishes.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports.back().done, 6u);
  EXPECT_EQ(reports.back().text, tracks_[earlier].path);
}

// ---- album titles and editions

TEST_F(StageTest, AlbumTitlesFollowMostOfTheGroupsRecordings) {
  std::vector<TagItem> items;
  items.emplace_back(add_song("T", "1"), match_of(mbid('r', 1), "One", {listed("rel-s", "Single", 1), listed("rel-b", "Blue", 1)}));
  items.emplace_back(add_song("T", "2"), match_of(mbid('r', 2), "Two", {listed("rel-b", "Blue", 2)}));
  items.emplace_back(add_song("T", "3"), match_of(mbid('r', 3), "Three", {listed("rel-c", "Compilation", 5)}));
  align_album_titles(all(items), items);
  EXPECT_EQ(items[0].second.album, "Blue");
  EXPECT_EQ(items[0].second.release_id, "rel-b");
  EXPECT_EQ(items[0].second.score, 90);
  EXPECT_EQ(items[2].second.album, "Compilation");  // its recording has no Blue release

  // A title only one song's recording is under never qualifies; a lone song
  // is never changed.
  std::vector<TagItem> lone{items[2]};
  align_album_titles({0}, lone);
  EXPECT_EQ(lone[0].second.album, "Compilation");
  EXPECT_EQ(server_->hits(), 0u);
}

TEST_F(StageTest, EditionsFollowTheGroupsMostCommonRelease) {
  const std::string rg = "rg-one";
  std::vector<std::pair<std::string, std::string>> recs;
  for (int i = 0; i < 4; ++i) recs.emplace_back(mbid('r', i), "Song " + std::to_string(i));
  release(release_answer("rel-a", "Album", recs, rg));
  release(release_answer("rel-b", "Album", recs, rg));
  std::vector<TagItem> items;
  // Two on each edition: the tie goes to the smaller release id.
  for (int i = 0; i < 4; ++i) {
    const std::string rel = i < 2 ? "rel-b" : "rel-a";
    items.emplace_back(add_song("E", std::to_string(i)),
                       match_of(recs[i].first, recs[i].second,
                                {listed(rel, "Album", i + 1, 4, rg), listed(i < 2 ? "rel-a" : "rel-b", "Album", i + 1, 4, rg)},
                                0, true));
  }
  StageMemos memos{{}, {}, {}, release_fetch(pipeline_->client)};
  ASSERT_TRUE(align_editions(*pipeline_, all(items), tracks_, items, memos));
  for (const auto& item : items) {
    EXPECT_EQ(item.second.release_id, "rel-a");
    EXPECT_EQ(item.second.release_group_id, rg);
  }
  EXPECT_EQ(items[0].second.score, 100);  // rebuilt from the release picked by id
  EXPECT_EQ(items[2].second.score, 90);   // never moved
  EXPECT_EQ(memos.releases.size(), 2u);
}

// ---- the file's own album

TEST_F(StageTest, AFileNamingAnotherAlbumKeepsItUntilTheUserChooses) {
  release(release_answer("rel-r", "Greatest Hits", {{mbid('r', 1), "One"}}));
  struct Case {
    const char* name;
    const char* file_album;  // NULL: no album tag
    const char* choice;      // NULL: no choice
    bool said;
    bool row;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"differs, no choice", "Quiet Days", nullptr, true, true, true},
      {"differs, keep chosen", "Quiet Days", "keep@1000", true, false, true},
      {"differs, a release chosen", "Quiet Days", "release:rel-r", false, false, false},
      {"no album tag", nullptr, nullptr, false, false, false},
      {"same album", "Greatest Hits", nullptr, false, false, false},
      {"non-Latin file album", "静かな日々", nullptr, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tracks_.clear();
    ASSERT_TRUE(store_->db().execute("DELETE FROM tracks"));
    const auto row = add_song("Hits", "one");
    if (c.file_album) file_tag(row, "album", c.file_album);
    if (c.choice) choose(row, c.choice);
    const auto id = tracks_[row].track_id;
    // An earlier record, which only a real difference without a choice renews.
    ASSERT_TRUE(clear_album_found(*store_, id));
    ASSERT_TRUE(store_->db().execute("INSERT INTO album_found (track_id, found, at) VALUES (?1, 'old', 1)", id));
    TagItem item{row, match_of(mbid('r', 1), "One", {listed("rel-r", "Greatest Hits", 1, 1)})};
    StageMemos memos{{}, {}, {}, release_fetch(pipeline_->client)};
    memos.searches[(dir_.path() / "Hits").string()] = {album_choice::Release{.id = "rel-q", .title = "Quiet Days"}};
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(check_file_album(*pipeline_, tracks_[row], item, memos));
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line = fmt::format(
        "tolvar: {}: the file says \"Quiet Days\", MusicBrainz has the song on \"Greatest Hits\": the file's album "
        "stays until you choose\n",
        tracks_[row].path);
    EXPECT_EQ(err, c.said ? line : "");
    const std::string found = column("SELECT found FROM album_found WHERE track_id = ?1", id);
    EXPECT_EQ(found != "NULL" && found != "old", c.row) << found;
    if (!c.row && !c.said) EXPECT_EQ(found, "NULL");
    if (c.choice && std::string(c.choice).starts_with("keep")) EXPECT_EQ(found, "old");
    EXPECT_EQ(memos.kept.count(id) == 1, c.kept);
    EXPECT_EQ(!item.second.release_id.has_value(), c.kept);
    if (c.kept) {
      EXPECT_FALSE(item.second.album);
      EXPECT_FALSE(item.second.track_no);
      EXPECT_EQ(item.second.score, 90);
    }
    if (c.row) {
      const auto parsed = nlohmann::ordered_json::parse(found);
      std::vector<std::string> keys;
      for (const auto& [k, v] : parsed.items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"file_album", "release", "track_no", "candidates"}));
      EXPECT_EQ(parsed["file_album"], "Quiet Days");
      EXPECT_EQ(parsed["release"]["id"], "rel-r");
      EXPECT_EQ(parsed["release"]["title"], "Greatest Hits");
      EXPECT_EQ(parsed["track_no"], 1);
      ASSERT_EQ(parsed["candidates"].size(), 1u);
      EXPECT_EQ(parsed["candidates"][0]["id"], "rel-q");
    }
  }
}

TEST_F(StageTest, AReleaseThatCantBeFetchedGivesTheRecordAMinimalRelease) {
  const auto row = add_song("Gone", "one");
  file_tag(row, "album", "Quiet Days");
  TagItem item{row, match_of(mbid('r', 1), "One", {listed("rel-gone", "Greatest Hits", 3, 9)})};
  StageMemos memos{{}, {}, {}, release_fetch(pipeline_->client)};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(check_file_album(*pipeline_, tracks_[row], item, memos));
  ::testing::internal::GetCapturedStderr();
  const auto found = nlohmann::ordered_json::parse(
      column("SELECT found FROM album_found WHERE track_id = ?1", tracks_[row].track_id));
  EXPECT_EQ(found["release"]["id"], "rel-gone");
  EXPECT_EQ(found["release"]["title"], "Greatest Hits");
  EXPECT_EQ(found["release"]["artist"], "Ann");
  EXPECT_EQ(found["release"]["date"], "");
  EXPECT_EQ(found["track_no"], 3);
  EXPECT_TRUE(found["candidates"].empty());
  EXPECT_TRUE(memos.releases.empty());  // a fetch here is not kept
}

}  // namespace
}  // namespace tolvar::meta::pipeline

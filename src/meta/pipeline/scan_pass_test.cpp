#include "meta/pipeline/scan_pass.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "meta/organize/filing.h"
#include "meta/pipeline/pipeline.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/testing/model_fixtures.h"
#include "meta/testing/fake_server.h"
#include "meta/testing/musicbrainz_answers.h"
#include "meta/tags/file_tags.h"

namespace tolvar::meta::pipeline {
namespace {

namespace fs = std::filesystem;
using meta::testing::run;
using nlohmann::json;

// One song to make: where it goes, how long it plays, what its tags say.
struct SongSpec {
  std::string rel;  // below the Inbox
  int seconds = 0;
  std::string title, artist, album;
  int track = 0;
};

// Tagged songs of distinct lengths, so a fake AcoustID can tell them apart.
void make_song(const fs::path& path, const SongSpec& s) {
  fs::create_directories(path.parent_path());
  const std::string tone = fmt::format("synth {} sine {} sine {}", s.seconds, 200 + 37 * s.seconds, 450 + 11 * s.track);
  if (path.extension() == ".mp3") {
    const auto wav = path.string() + ".wav";
    ASSERT_TRUE(run(fmt::format("sox -n -r 11025 -c 1 '{}' {}", wav, tone)));
    std::string tags;
    if (!s.title.empty()) {
      tags = fmt::format("--tt '{}' --ta '{}' --tl '{}' --tn {}", s.title, s.artist, s.album, s.track);
    }
    ASSERT_TRUE(run(fmt::format("lame --quiet {} '{}' '{}'", tags, wav, path.string())));
    fs::remove(wav);
    return;
  }
  ASSERT_TRUE(run(fmt::format("sox -n -r 11025 -c 1 '{}' {}", path.string(), tone)));
  if (!s.title.empty()) {
    ASSERT_TRUE(run(fmt::format("metaflac --set-tag='TITLE={}' --set-tag='ARTIST={}' --set-tag='ALBUM={}' "
                                "--set-tag=TRACKNUMBER={} '{}'",
                                s.title, s.artist, s.album, s.track, path.string())));
  }
}

// The steps the pass timed, in order, from the log.
std::vector<std::string> laps(const fs::path& log) {
  std::vector<std::string> out;
  std::ifstream in(log);
  const std::string mark = "perf: scan stage ";
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(mark);
    if (at == std::string::npos) continue;
    std::string step = line.substr(at + mark.size());
    step.resize(step.rfind(' ', step.size() - 4));  // drops " {ms} ms"
    out.push_back(step);
  }
  return out;
}

class ScanPassTest : public testing::PacedFetchTest {
 protected:
  void SetUp() override {
    PacedFetchTest::SetUp();
    meta::testing::write_tiny_models(models_);
    fs::create_directories(logs_);
    base::set_log_path(logs_);
  }
  void TearDown() override {
    core::folders::set_hands_off(false, dir_.path());
    base::detail::reset_log_path_for_test();
    PacedFetchTest::TearDown();
  }

  // A fresh library below `name`, its context as the store worker prepares
  // it for a scan.
  struct Library {
    fs::path root;
    fs::path inbox;
    std::optional<core::store::Store> store;
    std::optional<Pipeline> p;
  };
  std::unique_ptr<Library> library(const std::string& name, bool online, ServiceKeys keys = {}) {
    auto lib = std::make_unique<Library>();
    lib->root = dir_.path() / name;
    lib->inbox = lib->root / "Inbox";
    fs::create_directories(lib->inbox);
    auto s = core::store::Store::open(lib->root / "library.db");
    EXPECT_TRUE(s) << s.error().chain();
    lib->store.emplace(std::move(*s));
    lib->p.emplace(*lib->store, models_, std::move(keys));
    lib->p->listen = false;
    lib->p->share_songs = false;
    lib->p->todo.online = online;
    return lib;
  }

  base::Result<ScanOutcome> scan(Library& lib, const StopFlag& stop, const ProgressReporter& report = {}) {
    fs::remove(logs_ / "tolvar.log");
    const std::vector<std::string> roots{lib.inbox.string()};
    return scan_pass(*lib.p, roots, report, stop, true, refresh_);
  }

  std::string column(Library& lib, const std::string& name, std::int64_t id) {
    auto r = lib.store->db().query_optional<std::optional<std::string>>(
        fmt::format("SELECT {} FROM tracks WHERE id = ?1", name), id);
    if (!r || !*r || !**r) return "NULL";
    return ***r;
  }
  std::int64_t id_of(Library& lib, const fs::path& path) {
    return lib.store->track_id_by_path(path.string()).value().value_or(-1);
  }

  tolvar::testing::TempDir dir_;
  fs::path models_ = dir_.path() / "models";
  fs::path logs_ = dir_.path() / "logs";
  std::vector<std::string> refreshes_;
  GalaxyRefresh refresh_{
      [this](core::store::Store&, const ProgressReporter& report) -> base::Result<core::layout::ChartResult> {
        refreshes_.push_back("loud");
        if (report) report(charting_progress(1.0, "done"));
        return core::layout::ChartResult{};
      },
      [this](core::store::Store&) -> base::Result<core::layout::ChartResult> {
        refreshes_.push_back("quiet");
        return core::layout::ChartResult{};
      }};
  testing::ScopedEnvVar no_lookups_{"TOLVAR_NO_LOOKUPS", "1"};
};

const std::vector<std::string> kBeforeBranch = {"scan (walk + store)", "capture_new", "capture_all_missing",
                                                "recapture_outdated"};
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ScanPassTest, EachBranchTimesItsStepsAndAStopStillRefreshesQuietly) {
  const std::vector<std::string> offline = {"fingerprint_new", "measure_missing", "file_identity", "listen_after_tags",
                                            "text_vectors"};
  const std::vector<std::string> online = {"embed_and_identify", "measure_missing", "popularity", "text_vectors"};
  struct Case {
    const char* name;
    bool hands_off;
    bool online;
    int stop_at_phase;  // -1: no stop; else the first report of this phase asks to stop
    std::vector<std::string> laps;
    const char* refresh;
    const char* status_after;  // of the first song
  };
  const std::vector<Case> cases = {
      {"offline", false, false, -1, with(kBeforeBranch, offline), "loud", "tagged"},
      {"offline, stopped while reading", false, false, kPhaseReading, kBeforeBranch, "quiet", "embedded"},
      {"offline, stopped while naming", false, false, kPhaseIdentifying,
       with(kBeforeBranch, {"fingerprint_new", "measure_missing", "file_identity"}), "quiet", "tagged"},
      {"hands-off with online on", true, true, -1, with(kBeforeBranch, offline), "loud", "tagged"},
      {"hands-off, stopped while reading", true, true, kPhaseReading, kBeforeBranch, "quiet", "embedded"},
      {"online", false, true, -1, with(kBeforeBranch, online), "loud", "embedded"},
      {"online, stopped while reading", false, true, kPhaseReading, kBeforeBranch, "quiet", "embedded"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lib = library(fmt::format("lib{}", ++n), c.online);
    const auto first = lib->inbox / "A" / "01.flac";
    make_song(first, {"", 6, "One", "Ann", "Alpha", 1});
    make_song(lib->inbox / "A" / "02.flac", {"", 7, "Two", "Ann", "Alpha", 2});
    core::folders::set_hands_off(c.hands_off, dir_.path());
    refreshes_.clear();
    StopFlag stop{false};
    std::vector<Progress> reports;
    const ProgressReporter report = [&](const Progress& p) {
      reports.push_back(p);
      if (c.stop_at_phase >= 0 && p.phase == c.stop_at_phase) stop = true;
    };

    auto outcome = scan(*lib, stop, report);
    ASSERT_TRUE(outcome) << outcome.error().chain();
    EXPECT_TRUE(std::holds_alternative<Charted>(*outcome));
    EXPECT_EQ(laps(logs_ / "tolvar.log"), c.laps);
    EXPECT_EQ(refreshes_, std::vector<std::string>{c.refresh});
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (Progress{"", 2, 2, kPhaseScanning}));
    EXPECT_EQ(reports.back().phase == kPhaseCharting, std::string(c.refresh) == "loud");
    EXPECT_EQ(column(*lib, "status", id_of(*lib, first)), c.status_after);

    if (c.stop_at_phase < 0) {
      // Nothing changed since: nothing is redrawn, every step still timed.
      refreshes_.clear();
      StopFlag again{false};
      auto second = scan(*lib, again);
      ASSERT_TRUE(second) << second.error().chain();
      EXPECT_TRUE(std::holds_alternative<Unchanged>(*second));
      EXPECT_TRUE(refreshes_.empty());
      const auto second_laps = laps(logs_ / "tolvar.log");
      ASSERT_FALSE(second_laps.empty());
      EXPECT_EQ(second_laps.size(), c.laps.size());
    }
  }
}


// ---- a whole Inbox, end to end

// Two album folders of tagged songs, one file that can't be decoded and one
// without tags.
const std::vector<SongSpec> kInbox = {
    {"Alpha/01 One.mp3", 5, "One", "Ann", "Alpha", 1},      {"Alpha/02 Two.mp3", 6, "Two", "Ann", "Alpha", 2},
    {"Alpha/03 Three.mp3", 7, "Three", "Ann", "Alpha", 3},  {"Alpha/04 Four.mp3", 8, "Four", "Ann", "Alpha", 4},
    {"Alpha/05 Five.mp3", 9, "Five", "Ann", "Alpha", 5},    {"Beta/01 Six.flac", 10, "Six", "Bob", "Beta", 1},
    {"Beta/02 Seven.flac", 11, "Seven", "Bob", "Beta", 2},  {"Beta/03 Eight.flac", 12, "Eight", "Bob", "Beta", 3},
    {"Beta/04 Nine.flac", 13, "Nine", "Bob", "Beta", 4},    {"Beta/05 Ten.flac", 14, "Ten", "Bob", "Beta", 5},
    {"Beta/06 Quiet Song.flac", 15, "", "", "", 6},
};
constexpr const char* kBroken = "Alpha/06 Broken.mp3";

void make_inbox(const fs::path& inbox) {
  for (const auto& s : kInbox) make_song(inbox / s.rel, s);
  meta::testing::spit(inbox / kBroken, std::string(16384, 'x'));
}

TEST_F(ScanPassTest, AnInboxScannedOfflineIsNamedFromItsOwnTagsAndFiled) {
  auto lib = library("offline", false);
  make_inbox(lib->inbox);
  const StopFlag stop{false};
  auto outcome = scan(*lib, stop);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_TRUE(std::holds_alternative<Charted>(*outcome));
  EXPECT_EQ(laps(logs_ / "tolvar.log"), with(kBeforeBranch, {"fingerprint_new", "measure_missing", "file_identity",
                                                             "listen_after_tags", "text_vectors"}));
  std::vector<std::int64_t> ids;
  for (const auto& song : kInbox) {
    SCOPED_TRACE(song.rel);
    const auto id = id_of(*lib, lib->inbox / song.rel);
    ids.push_back(id);
    // Storing the file's own rows is the store's last word on the song.
    EXPECT_EQ(column(*lib, "status", id), "tagged");
    EXPECT_EQ(column(*lib, "title", id), song.title.empty() ? "Quiet Song" : song.title);
    EXPECT_EQ(column(*lib, "title_source", id), "File");
  }
  const auto broken = id_of(*lib, lib->inbox / kBroken);
  EXPECT_EQ(column(*lib, "status", broken), "error");
  EXPECT_NE(column(*lib, "error", broken), "NULL");

  auto again = scan(*lib, stop);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_TRUE(std::holds_alternative<Unchanged>(*again));

  const organize::LibraryFolders folders{lib->root / "Library", lib->inbox};
  auto filed = organize::file_into_library(*lib->store, ids, folders, organize::FilingOptions{});
  ASSERT_TRUE(filed) << filed.error().chain();
  EXPECT_EQ(filed->filed.size(), kInbox.size() - 1);
  ASSERT_EQ(filed->not_filed.size(), 1u);  // the song without an artist
  EXPECT_EQ(filed->not_filed[0].first, ids.back());
  for (const auto& [id, path] : filed->filed) {
    EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(column(*lib, "path", id), path.string());
  }
}

TEST_F(ScanPassTest, AnInboxScannedOnlineIsTaggedFromTheCatalogueAndFiledWithItsNames) {
  using namespace testing::musicbrainz;
  // Every song's recording by its length; the third song of Alpha is listed
  // by the catalogue only on a compilation, yet its folder's release holds it.
  std::map<int, std::string> by_length;
  std::map<std::string, json> recordings;
  std::vector<std::pair<std::string, std::string>> alpha_tracks, beta_tracks;
  for (std::size_t i = 0; i < kInbox.size(); ++i) {
    const auto& s = kInbox[i];
    const bool alpha = s.rel.starts_with("Alpha");
    const std::string rec = mbid('r', static_cast<int>(i + 1));
    const std::string title = s.title.empty() ? "Quiet Song" : s.title;
    by_length[s.seconds] = rec;
    (alpha ? alpha_tracks : beta_tracks).emplace_back(rec, "Cat " + title);
    const std::string release = alpha ? (i == 2 ? mbid('x', 1) : mbid('e', 1)) : mbid('e', 2);
    const std::string album = alpha ? (i == 2 ? "Greatest Hits" : "Alpha") : "Beta";
    recordings[rec] = {{"id", rec},
                       {"title", "Cat " + title},
                       {"length", s.seconds * 1000},
                       {"artist-credit", credit()},
                       {"releases", json::array({listed(release, album, s.track, 6)})}};
  }
  std::map<std::string, json> releases = {
      {mbid('e', 1), release_answer(mbid('e', 1), "Alpha", alpha_tracks)},
      {mbid('e', 2), release_answer(mbid('e', 2), "Beta", beta_tracks)},
      {mbid('x', 1), release_answer(mbid('x', 1), "Greatest Hits", {{mbid('r', 3), "Cat Three"}})}};
  // Each track as long as its song.
  for (auto& [id, release] : releases) {
    for (auto& track : release["media"][0]["tracks"]) {
      const auto length = recordings[track["recording"]["id"].get<std::string>()]["length"];
      track["length"] = length;
      track["recording"]["length"] = length;
    }
  }

  testing::FakeServer acoustid([&](const httplib::Request& req, httplib::Response& res) {
    const int seconds = std::atoi(req.get_param_value("duration").c_str());
    json results = json::array();
    if (auto it = by_length.find(seconds); it != by_length.end()) {
      results.push_back({{"id", "res"}, {"score", 0.95}, {"recordings", {{{"id", it->second}, {"duration", seconds}}}}});
    }
    testing::answer_json(res, json{{"status", "ok"}, {"results", results}}.dump());
  });
  testing::FakeServer mb([&](const httplib::Request& req, httplib::Response& res) {
    const std::string recording = "/ws/2/recording/";
    const std::string release = "/ws/2/release/";
    if (req.path.starts_with(recording)) {
      if (auto it = recordings.find(req.path.substr(recording.size())); it != recordings.end()) {
        return testing::answer_json(res, it->second.dump());
      }
    } else if (req.path.starts_with(release)) {
      if (auto it = releases.find(req.path.substr(release.size())); it != releases.end()) {
        return testing::answer_json(res, it->second.dump());
      }
    } else if (req.path == "/ws/2/recording" && req.has_param("release")) {
      json list = json::array();
      if (auto it = releases.find(req.get_param_value("release")); it != releases.end()) {
        for (const auto& t : it->second["media"][0]["tracks"]) list.push_back(t["recording"]);
      }
      return testing::answer_json(res, json{{"recordings", list}, {"recording-count", list.size()}}.dump());
    }
    testing::answer_json(res, R"({"error": "Not Found"})", 404);
  });
  testing::ScopedEnvVar acoustid_url("TOLVAR_ACOUSTID_URL", acoustid.base_url());

  ServiceKeys keys;
  keys.acoustid = "client-key";
  auto lib = library("online", true, keys);
  lib->p->client.musicbrainz_base = mb.base_url();
  lib->p->client.lastfm_base = mb.base_url() + "/lastfm";
  lib->p->client.discogs_base = mb.base_url() + "/discogs";
  make_inbox(lib->inbox);
  const StopFlag stop{false};
  auto outcome = scan(*lib, stop);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_EQ(laps(logs_ / "tolvar.log"),
            with(kBeforeBranch, {"embed_and_identify", "measure_missing", "popularity", "text_vectors"}));

  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < kInbox.size(); ++i) {
    const auto& song = kInbox[i];
    SCOPED_TRACE(song.rel);
    const auto id = id_of(*lib, lib->inbox / song.rel);
    ids.push_back(id);
    EXPECT_EQ(column(*lib, "status", id), "tagged");
    EXPECT_EQ(column(*lib, "mb_recording_id", id), mbid('r', static_cast<int>(i + 1)));
    EXPECT_EQ(column(*lib, "mb_release_id", id), song.rel.starts_with("Alpha") ? mbid('e', 1) : mbid('e', 2));
  }
  EXPECT_EQ(column(*lib, "status", id_of(*lib, lib->inbox / kBroken)), "error");

  const organize::LibraryFolders folders{lib->root / "Library", lib->inbox};
  auto filed = organize::file_into_library(*lib->store, ids, folders, organize::FilingOptions{});
  ASSERT_TRUE(filed) << filed.error().chain();
  // A song outside the tag workers keeps its own file's names, so the one
  // without tags still has no artist to be filed under.
  EXPECT_EQ(filed->filed.size(), kInbox.size() - 1);
  ASSERT_EQ(filed->not_filed.size(), 1u);
  EXPECT_EQ(filed->not_filed[0].first, ids.back());
  EXPECT_TRUE(filed->names_unwritten.empty());
  for (const auto& [id, path] : filed->filed) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(tags::read_file_tags_plain(path).title, column(*lib, "title", id));
  }
}

TEST_F(ScanPassTest, InterruptedMovesAreSettledBeforeTheWalkAndAFailedReplayIsOnlyNamed) {
  auto lib = library("journal", false);
  // Killed after the file reached the Library, before the library learnt it.
  const auto source = lib->inbox / "Alpha" / "01 One.flac";
  const auto dest = lib->root / "Library" / "Ann" / "Alpha" / "01 One.flac";
  make_song(dest, {"", 5, "One", "Ann", "Alpha", 1});
  const auto id = lib->store->register_file(source.string(), 1, 1).value().track_id;
  ASSERT_TRUE(lib->store->db().execute("UPDATE tracks SET status = 'identified' WHERE id = ?1", id));
  ASSERT_TRUE(lib->store->begin_file_op(id, source.string(), dest.string()));

  const StopFlag stop{false};
  auto outcome = scan(*lib, stop);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  // Had the walk come first, the song would have been marked missing.
  EXPECT_EQ(column(*lib, "path", id), dest.string());
  EXPECT_EQ(column(*lib, "status", id), "identified");
  EXPECT_TRUE(lib->store->file_ops().value().empty());

  // A journal that can't be closed: the pass says so and goes on.
  ASSERT_TRUE(lib->store->begin_file_op(id, dest.string(), (lib->root / "elsewhere.flac").string()));
  ASSERT_TRUE(lib->store->db().execute_batch(
      "CREATE TRIGGER keep_ops BEFORE DELETE ON file_ops BEGIN SELECT RAISE(ABORT, 'journal locked'); END;"));
  make_song(lib->inbox / "new.flac", {"", 6, "New", "Ann", "Alpha", 2});
  ::testing::internal::CaptureStderr();
  outcome = scan(*lib, stop);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_NE(err.find("tolvar: replaying file moves: "), std::string::npos) << err;
  EXPECT_NE(err.find("journal locked"), std::string::npos) << err;
  EXPECT_EQ(column(*lib, "status", id_of(*lib, lib->inbox / "new.flac")), "tagged");
}

}  // namespace
}  // namespace tolvar::meta::pipeline

// The store worker's jobs through the engine as it really starts: a real
// library file, the real job bodies, and pipeline entries that do real store
// work in place of the pipeline's own.

#include "engine/store_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "base/paths.h"
#include "core/folders/folder_state.h"
#include "core/models/model_files.h"
#include "core/store/schema.h"
#include "core/store/store.h"
#include "engine/engine_test_support.h"
#include "engine/pipeline_entries.h"
#include "engine/text_reembed.h"
#include "engine/track_details.h"
#include "meta/testing/audio_fixtures.h"

namespace tolvar::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EngineFixture;
using testing_support::eventually;
using testing_support::Gate;
using meta::pipeline::Progress;

class StoreJobs : public EngineFixture {
 protected:
  StoreJobs() : scoped_(clock_) {
    saved_models_ = core::models::model_files();
    core::models::set_model_files({});
    auto s = core::store::Store::open(storage_.db);
    EXPECT_TRUE(s);
    store_.emplace(std::move(*s));
    entries_.widen_to_albums = [](core::store::Store& store, std::span<const std::int64_t> ids)
        -> base::Result<std::vector<std::int64_t>> {
      std::vector<std::int64_t> out;
      for (auto id : ids) {
        auto st = TRY(store.db().prepare(
            "SELECT id FROM tracks WHERE status != 'remote' AND album = (SELECT album FROM tracks WHERE id = ?1)"));
        TRY(st.bind(1, id));
        while (TRY(st.step())) out.push_back(st.int64(0));
      }
      std::sort(out.begin(), out.end());
      out.erase(std::unique(out.begin(), out.end()), out.end());
      return out;
    };
    // Widens as the pipeline does, lets the test change the songs, and
    // reports each song.
    entries_.reprocess = [this](Pipeline& p, std::span<const std::int64_t> ids, const ProgressReporter& progress,
                                const StopFlag& stop) -> base::Result<std::vector<std::int64_t>> {
      auto all = TRY(entries_.widen_to_albums(p.store, ids));
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (stop.load()) break;
        if (on_song_) TRY(on_song_(p.store, all[i], i));
        progress(Progress{"/m/song.flac", i + 1, all.size(), meta::pipeline::kPhaseIdentifying});
      }
      return all;
    };
  }
  ~StoreJobs() override {
    engine_.reset();
    detail::set_pipeline_entries_for_test(std::nullopt);
    detail::set_sleep_for_test({});
    set_community_galaxy(false);
    core::models::set_model_files(saved_models_);
  }

  std::int64_t song(const std::string& album, std::optional<std::string> recording = std::nullopt) {
    EXPECT_TRUE(store_->db().execute("INSERT INTO tracks (path, size, mtime, status, title, artist, album, "
                                     "mb_recording_id) VALUES (?1, 1, 1, 'tagged', 'Song', 'Band', ?2, ?3)",
                                     "/m/" + std::to_string(++songs_) + ".flac", album, recording));
    return store_->db().last_insert_rowid();
  }

  // Starts the engine with the real job bodies; back once the start-up
  // galaxy went out.
  void start_engine() {
    detail::set_pipeline_entries_for_test(entries_);
    engine_.emplace(engine_start("9.9.9", storage_));
    ASSERT_TRUE(next_of<EngineEvent::Galaxy>());
  }

  // The next event of the kind, skipping the others.
  template <class T>
  std::optional<T> next_of() {
    for (;;) {
      auto e = sink_->recv_for(testing_support::kPatience);
      if (!e) return std::nullopt;
      seen_.push_back(e->kind());
      if (auto* t = e->get<T>()) return *t;
    }
  }

  // Everything queued on thread "store" before this call has run.
  void settle_store_for_real() {
    send_job(Job::Details{{}});
    ASSERT_TRUE(next_of<EngineEvent::Details>());
  }

  std::string run_status(Job job) {
    send_job(std::move(job));
    auto s = next_of<EngineEvent::RunStatus>();
    return s ? s->text : "(none)";
  }

  testing_support::StepClock clock_;
  base::ScopedClock scoped_;
  std::vector<core::models::ModelFile> saved_models_;
  std::optional<core::store::Store> store_;
  PipelineEntries entries_;
  std::function<base::Result<void>(core::store::Store&, std::int64_t, std::size_t)> on_song_;
  std::optional<Engine> engine_;
  std::vector<int> seen_;
  int songs_ = 0;
};

TEST_F(StoreJobs, RescanTexts) {
  std::vector<std::int64_t> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(song("Twelve"));
  const auto lone = song("Alone", "rec-lone");
  const auto gained = song("Four");
  const auto lost = song("Four", "rec-lost");
  const auto changed = song("Four", "rec-old");
  const auto same = song("Four", "rec-same");
  start_engine();

  // One song chosen: the whole album goes through again.
  EXPECT_EQ(run_status(Job::Rescan{{twelve[4]}}), "Rescanned 12 tracks");
  EXPECT_EQ(run_status(Job::Rescan{{lone}}), "Rescanned 1 track");

  on_song_ = [&](core::store::Store& s, std::int64_t id, std::size_t) -> base::Result<void> {
    std::optional<std::string> rec;
    if (id == gained) rec = "rec-new";
    if (id == changed) rec = "rec-other";
    if (id == same) rec = "rec-same";
    if (id == gained || id == lost || id == changed || id == same) {
      TRY(s.db().execute("UPDATE tracks SET mb_recording_id = ?2 WHERE id = ?1", id, rec));
    }
    return {};
  };
  EXPECT_EQ(run_status(Job::Rescan{{same}}), "Rescanned 4 tracks · 3 tracks re-identified");

  // Cancelled halfway: nothing is refiled, the galaxy is still sent.
  on_song_ = [&](core::store::Store&, std::int64_t, std::size_t i) -> base::Result<void> {
    if (i == 5) scan_cancel()->store(true);
    return {};
  };
  send_job(Job::Rescan{{twelve[0]}});
  auto galaxy = next_of<EngineEvent::Galaxy>();
  ASSERT_TRUE(galaxy);
  EXPECT_TRUE(galaxy->flag);
  auto cancelled = next_of<EngineEvent::RunStatus>();
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->failed);
  EXPECT_EQ(cancelled->text, "Rescan cancelled · 12 tracks pending (finish with Scan)");
  EXPECT_EQ(log_count("Rescan ended: Rescan cancelled · 12 tracks pending (finish with Scan)"), 1u);

  // A Reprocess goes over every local song under its claim, in its own words.
  EXPECT_EQ(run_status(Job::Reprocess{"Desk", Job::ReprocessMode::Identify}),
            "Reprocess cancelled · 17 tracks pending (finish with Scan)");
  EXPECT_EQ(log_count("reprocess: claim taken as Desk"), 1u);
}

TEST_F(StoreJobs, ARescanFilesItsSongsInTheLibrary) {
  const fs::path wav = dir_ / "tone.wav";
  ASSERT_TRUE(meta::testing::run("sox -n -r 44100 -c 1 -b 16 " + wav.string() + " synth 1 sine 440"));
  settings::Paths paths;
  paths.data = dir_.path();
  paths.music_root = dir_ / "Music";
  paths.inbox = dir_ / "Music" / "Inbox";
  paths.library = dir_ / "Music" / "Library";
  storage_.paths = paths;
  core::folders::set_write_into_files(true);
  auto file_song = [&](const fs::path& path, const char* title, std::int64_t number) {
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(meta::testing::run("flac --silent -f -o '" + path.string() + "' " + wav.string()));
    const auto st = fs::file_size(path);
    EXPECT_TRUE(store_->db().execute("INSERT INTO tracks (path, size, mtime, status, album) VALUES (?1, ?2, 1, "
                                     "'tagged', 'Album')",
                                     path.string(), static_cast<std::int64_t>(st)));
    const auto id = store_->db().last_insert_rowid();
    core::store::TrackIdentity t;
    t.mb_recording_id = std::string("rec-") + title;
    t.title = title;
    t.artist = "Band";
    t.album = "Album";
    t.album_artist = "Band";
    t.track_no = number;
    EXPECT_TRUE(store_->set_identity(id, t));
    return id;
  };
  const auto misplaced = file_song(paths.library / "Somewhere" / "x.flac", "Opening", 1);
  const auto in_inbox = file_song(paths.inbox / "y.flac", "Closing", 2);
  start_engine();

  EXPECT_EQ(run_status(Job::Rescan{{misplaced}}), "Rescanned 2 tracks · 1 file moved in Library");
  EXPECT_FALSE(fs::exists(paths.library / "Somewhere" / "x.flac"));
  const auto moved_to = store_->track_path(misplaced).value();
  EXPECT_TRUE(base::path_inside(moved_to, paths.library)) << moved_to;
  EXPECT_TRUE(fs::exists(moved_to));
  EXPECT_EQ(store_->track_path(in_inbox).value(), (paths.inbox / "y.flac").string());
  EXPECT_EQ(log_count("rescan refile: 1 moved, 0 duplicates left in place, 0 failed, 0 filed from Inbox"), 1u);
}

TEST_F(StoreJobs, AReprocessThatEmbedsAgainCancelledAfterForty) {
  for (int i = 0; i < 50; ++i) song("Many");
  entries_.re_embed = [](Pipeline&, std::span<const std::int64_t> ids, const ProgressReporter&,
                         const StopFlag&) -> base::Result<EmbedCounts> {
    EXPECT_EQ(ids.size(), 50u);
    scan_cancel()->store(true);
    return EmbedCounts{40, 2};
  };
  start_engine();
  EXPECT_EQ(run_status(Job::Reprocess{"Desk", Job::ReprocessMode::Embed}), "Re-embed cancelled after 40 tracks · 2 failed");
  EXPECT_EQ(log_count("reprocess: claim taken as Desk"), 1u);
  EXPECT_EQ(log_count("reprocess (Embed): Re-embed cancelled after 40 tracks · 2 failed in 0 s (50 tracks asked)"), 1u);
}

TEST_F(StoreJobs, JobsWhoseEntryIsMissingSayItCantBeDoneYet) {
  entries_ = PipelineEntries{};
  start_engine();
  send_job(Job::Scan{});
  auto scan = next_of<EngineEvent::ScanEnded>();
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->error, std::string(kNotAvailableYet));
  EXPECT_EQ(run_status(Job::Rescan{{1}}), kNotAvailableYet);
  EXPECT_EQ(run_status(Job::Reprocess{"Desk", Job::ReprocessMode::Identify}), kNotAvailableYet);
  send_job(Job::FetchNow{{1}});
  auto fetch = next_of<EngineEvent::FetchStatus>();
  ASSERT_TRUE(fetch);
  EXPECT_TRUE(fetch->failed);
  EXPECT_EQ(fetch->text, kNotAvailableYet);
}

TEST_F(StoreJobs, MergeUnmergeAndUndoTexts) {
  const std::vector<std::int64_t> ids{song("One"), song("Two"), song("Two")};
  start_engine();
  auto save_status = [&](Job job) -> std::pair<std::optional<std::int64_t>, std::string> {
    send_job(std::move(job));
    auto galaxy = next_of<EngineEvent::Galaxy>();
    auto status = next_of<EngineEvent::SaveStatus>();
    if (!galaxy || !status) return {std::nullopt, "(none)"};
    EXPECT_TRUE(galaxy->flag);
    EXPECT_FALSE(status->failed) << status->text;
    return {galaxy->focus, status->text};
  };
  EXPECT_EQ(save_status(Job::Merge{ids, "Best Of", "", false}),
            std::make_pair(std::optional<std::int64_t>(ids[0]), std::string("Merged 3 tracks into “Best Of”")));
  const auto saved = store_->merges_touching(ids).value();
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(save_status(Job::Unmerge{ids, {}}).second, "Un-merged 3 tracks");
  EXPECT_EQ(save_status(Job::Merge{ids, "Best Of", "", false}).second, "Merged 3 tracks into “Best Of”");
  EXPECT_EQ(save_status(Job::Merge{{ids[0]}, "Greatest", "Band", true}).second, "Renamed to “Greatest”");
  EXPECT_EQ(save_status(Job::Unmerge{ids, saved}).second, "Undone: 3 tracks");
  EXPECT_EQ(store_->merges_touching(ids).value(), saved);
}

// A scan that runs long: newly heard songs are placed within its second,
// a save waits until it ends and runs before anything that comes later.
TEST_F(StoreJobs, PlacedSongsAndASaveDuringAScan) {
  const auto a = song("A");
  const auto b = song("A");
  Gate queued;
  entries_.scan_pass = [&](Pipeline&, const std::vector<fs::path>&, const ProgressReporter& progress,
                           const StopFlag&) -> base::Result<std::unique_ptr<core::layout::GalaxyChart>> {
    progress(Progress{"", 0, 2, meta::pipeline::kPhaseScanning});
    queued.wait();
    clock_.advance(1s);
    progress(Progress{"", 1, 2, meta::pipeline::kPhaseScanning});
    // The save kept for later still counts, so an exit now would wait for it.
    EXPECT_EQ(queued_saves(), 1u);
    progress(Progress{"", 2, 2, meta::pipeline::kPhaseScanning});
    return std::unique_ptr<core::layout::GalaxyChart>();
  };
  int compared = 0;
  entries_.album_lookup_step = [&](Pipeline&, WorkerEventContext&, bool& reported,
                                   const std::function<bool()>&) -> std::uint64_t {
    ++compared;
    reported = true;
    return 1;
  };
  start_engine();

  send_job(Job::Scan{});
  ASSERT_TRUE(eventually([] { return current_job_label() == "scan"; }));
  send_job(Job::Placed{{a}});
  send_job(Job::Placed{{b}});
  tags::TagEdit edit;
  edit.tracks = {a};
  edit.fields.title = "New title";
  send_job(Job::SaveAndFile{edit, false});
  queued.open();

  auto placed = next_of<EngineEvent::Galaxy>();
  ASSERT_TRUE(placed);
  EXPECT_FALSE(placed->flag);
  ASSERT_TRUE(next_of<EngineEvent::ScanEnded>());
  auto saved = next_of<EngineEvent::SaveStatus>();
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->text.starts_with("Saved 1 change on 1 track · 0 re-embedded")) << saved->text;
  auto albums = next_of<EngineEvent::AlbumsCompared>();
  ASSERT_TRUE(albums);
  EXPECT_EQ(albums->text, "Compared 1 album");
  EXPECT_EQ(compared, 1);
  EXPECT_TRUE(logged_starting("scan: placed 2 new stars in "));
  EXPECT_EQ(pending_jobs(), 0u);
  EXPECT_EQ(store_->current_field_value(a, "title").value(), "New title");
}

// How a scan ends when its pass fails, is cancelled, or the Inbox can't be
// made: no album comparison follows any of them.
TEST_F(StoreJobs, ScansThatEndEarly) {
  enum class Way { fails, cancelled, no_inbox };
  Way way = Way::fails;
  int compared = 0;
  entries_.scan_pass = [&](Pipeline&, const std::vector<fs::path>&, const ProgressReporter&,
                           const StopFlag&) -> base::Result<std::unique_ptr<core::layout::GalaxyChart>> {
    if (way == Way::fails) return base::fail("the walk broke");
    scan_cancel()->store(true);
    return std::unique_ptr<core::layout::GalaxyChart>();
  };
  entries_.album_lookup_step = [&](Pipeline&, WorkerEventContext&, bool&, const std::function<bool()>&) {
    ++compared;
    return std::uint64_t{0};
  };
  // The Inbox would go where a file already is.
  settings::Paths paths;
  paths.data = dir_.path();
  paths.music_root = dir_ / "Music";
  paths.inbox = dir_ / "Music" / "Inbox";
  paths.library = dir_ / "Music" / "Library";
  storage_.paths = paths;
  start_engine();

  send_job(Job::Scan{});
  auto failed = next_of<EngineEvent::ScanEnded>();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, std::optional<std::string>("the walk broke"));
  EXPECT_EQ(log_count("scan failed: the walk broke"), 1u);
  EXPECT_FALSE(logged_starting("audit: "));

  way = Way::cancelled;
  send_job(Job::Scan{});
  auto cancelled = next_of<EngineEvent::ScanEnded>();
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->cancelled);
  EXPECT_EQ(cancelled->error, std::nullopt);
  EXPECT_TRUE(logged_starting("audit: 0 extra copies linked to their song"));

  way = Way::no_inbox;
  fs::remove_all(dir_ / "Music");
  std::ofstream(dir_ / "Music") << "a file";
  send_job(Job::Scan{});
  auto no_inbox = next_of<EngineEvent::ScanEnded>();
  ASSERT_TRUE(no_inbox);
  ASSERT_TRUE(no_inbox->error);
  EXPECT_TRUE(no_inbox->error->starts_with("can't create Music/Tolvar: ")) << *no_inbox->error;
  settle_store_for_real();
  EXPECT_EQ(compared, 0);
}

// Changed shared tags mark the songs that carry them; when their texts can't
// be embedded now (no text model here) the marks stay for a later run.
TEST_F(StoreJobs, ChangedSharedTagsMarkTheirSongsTexts) {
  const auto tagged = song("A");
  const auto plain = song("A");
  // A library that never had shared tags: the job makes do.
  start_engine();
  send_job(Job::TolvarTags{true});
  auto galaxy = next_of<EngineEvent::Galaxy>();
  ASSERT_TRUE(galaxy);
  EXPECT_TRUE(galaxy->flag);

  // With the community galaxy on, shared tags take part in the texts.
  set_community_galaxy(true);
  ASSERT_TRUE(store_->db().execute_batch(core::store::kTolvarTagSchema));
  ASSERT_TRUE(store_->db().execute("INSERT INTO tolvar_tag (track_id, key, value) VALUES (?1, 'mood', 'calm')", tagged));
  ASSERT_TRUE(store_->db().execute("UPDATE tracks SET text_dirty = 0"));
  send_job(Job::TolvarTags{false});
  settle_store_for_real();
  EXPECT_FALSE(logged_starting("tolvar tags: galaxy update failed"));

  send_job(Job::TolvarTags{true});
  settle_store_for_real();
  auto dirty = [&](std::int64_t id) {
    return store_->db().query_one<std::int64_t>("SELECT text_dirty FROM tracks WHERE id = ?1", id).value();
  };
  EXPECT_EQ(dirty(tagged), 1);
  EXPECT_EQ(dirty(plain), 0);
  EXPECT_TRUE(logged_starting("tolvar tags: galaxy update failed, will retry: "));
}

TEST_F(StoreJobs, AlbumComparisonGivesWayToAQueuedScan) {
  entries_.scan_pass = [](Pipeline&, const std::vector<fs::path>&, const ProgressReporter&,
                          const StopFlag&) -> base::Result<std::unique_ptr<core::layout::GalaxyChart>> {
    return std::unique_ptr<core::layout::GalaxyChart>();
  };
  int calls = 0;
  entries_.album_lookup_step = [&](Pipeline&, WorkerEventContext&, bool& reported,
                                   const std::function<bool()>& waiting) -> std::uint64_t {
    reported = true;
    if (++calls == 1) {
      send_job(Job::Scan{});
      EXPECT_TRUE(waiting());
      return 2;
    }
    // (A later comparison may meet the engine's stop, which counts as waiting.)
    if (calls == 2) {
      EXPECT_FALSE(waiting());
    }
    return 3;
  };
  start_engine();
  send_job(Job::CompareAlbums{});
  auto first = next_of<EngineEvent::AlbumsCompared>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "");
  ASSERT_TRUE(next_of<EngineEvent::ScanEnded>());
  auto after = next_of<EngineEvent::AlbumsCompared>();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->text, "Compared 3 albums");
}

TEST_F(StoreJobs, DetailsForAListOrOneFailure) {
  const auto a = song("A", "rec-a");
  const auto b = song("A");
  start_engine();
  send_job(Job::Details{{b, a}});
  // (The answer is read back in the order asked.)
  auto details = next_of<EngineEvent::Details>();
  ASSERT_TRUE(details);
  ASSERT_EQ(details->records->size(), 2u);
  EXPECT_EQ((*details->records)[0].id, b);
  EXPECT_EQ((*details->records)[1].identity->mb_recording_id, "rec-a");

  send_job(Job::Details{{a, b + 100, b}});
  auto failed = next_of<EngineEvent::SaveStatus>();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->failed);
  EXPECT_EQ(failed->text, "can't load track details: Query returned no rows");
}

TEST_F(StoreJobs, AnAddedFileRetriesABusyDatabaseTwice) {
  int attempts = 0;
  std::vector<std::chrono::milliseconds> waits;
  detail::set_sleep_for_test([&](std::chrono::milliseconds w) { waits.push_back(w); });
  entries_.add_file = [&](Pipeline&, const fs::path&, const AddProgress& progress) -> base::Result<std::int64_t> {
    progress("Reading", 1.2);
    if (++attempts < 3) return base::fail("database is locked");
    return base::fail("not a music file");
  };
  start_engine();
  send_job(Job::AddFile{"/m/Some Song.flac"});
  auto progress = next_of<EngineEvent::Progress>();
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->done, 1000u);
  EXPECT_EQ(progress->text, "Adding Some Song.flac · Reading");
  auto ended = next_of<EngineEvent::AddEnded>();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->ok);
  EXPECT_EQ(ended->outcome, "not a music file");
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{5s, 5s}));
  EXPECT_EQ(log_count("add Some Song.flac: database was busy, trying again in 5 s (1 of 2)"), 1u);
  EXPECT_EQ(log_count("add Some Song.flac: database was busy, trying again in 5 s (2 of 2)"), 1u);
}

}  // namespace
}  // namespace tolvar::engine

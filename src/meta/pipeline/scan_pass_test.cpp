#include "meta/pipeline/scan_pass.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "core/folders/folder_state.h"
#include "core/models/test_onnx.h"
#include "core/models/text_model.h"
#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "meta/organize/filing.h"
#include "meta/pipeline/pipeline.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/testing/fake_server.h"
#include "platform/tokenizer/test_tokenizer.h"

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

// The tiny models of the model tests, where the pipeline looks for the real ones.
void write_models(const fs::path& models) {
  fs::create_directories(models);
  core::models::testing::write_layers_model(models / core::models::kAudioModelFile);
  core::models::testing::write_text_model(models / core::models::kTextModelFile, 384);
  std::ofstream(models / core::models::kTextTokenizerFile) << platform::tokenizer::testing::tiny_tokenizer().dump();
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
    write_models(models_);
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
      {"offline", false, false, -1, with(kBeforeBranch, offline), "loud", "identified"},
      {"offline, stopped while reading", false, false, kPhaseReading, kBeforeBranch, "quiet", "embedded"},
      {"offline, stopped while naming", false, false, kPhaseIdentifying,
       with(kBeforeBranch, {"fingerprint_new", "measure_missing", "file_identity"}), "quiet", "identified"},
      {"hands-off with online on", true, true, -1, with(kBeforeBranch, offline), "loud", "identified"},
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

}  // namespace
}  // namespace tolvar::meta::pipeline

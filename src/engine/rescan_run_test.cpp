#include "engine/rescan_run.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include "base/sha256_file.h"
#include "core/models/model_files.h"
#include "core/store/store.h"
#include "engine/engine_test_support.h"
#include "engine/words.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/testing/fake_server.h"

namespace tolvar::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EngineFixture;
using meta::pipeline::Progress;

TEST(RunTexts, CountsAndClaimsReadAsTheUserSeesThem) {
  EXPECT_EQ(plural(0, "track"), "0 tracks");
  EXPECT_EQ(plural(1, "track"), "1 track");
  EXPECT_EQ(plural(2, "album"), "2 albums");
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "Reprocessing on Laptop · started 00:00"},
      {(13 * 3600 + 5 * 60) * 1000LL + 999, "Reprocessing on Laptop · started 13:05"},
      {86'400'000LL * 20'000 + 59'999, "Reprocessing on Laptop · started 00:00"},
      {-1, "Reprocessing on Laptop · started 23:59"},  // floored: one second before midnight
      {-60'000, "Reprocessing on Laptop · started 23:59"},
      {-60'001, "Reprocessing on Laptop · started 23:58"},
  };
  for (const auto& c : cases) EXPECT_EQ(claim_text({"Laptop", c.ms}), c.text) << c.ms;
}

class RunFixture : public EngineFixture {
 protected:
  RunFixture() : scoped_(clock_) {
    saved_models_ = core::models::model_files();
    core::models::set_model_files({});
    auto s = core::store::Store::open(storage_.db);
    EXPECT_TRUE(s);
    store_.emplace(std::move(*s));
    context_.storage = storage_;
    events_.event_lock = std::make_shared<std::mutex>();
  }
  ~RunFixture() override { core::models::set_model_files(saved_models_); }

  std::int64_t song(const std::string& album) {
    const auto n = store_->db().query_one<std::int64_t>("SELECT count(*) FROM tracks").value();
    EXPECT_TRUE(store_->db().execute("INSERT INTO tracks (path, size, mtime, status, title, artist, album) "
                                     "VALUES (?1, 1, 1, 'tagged', ?2, 'Band', ?3)",
                                     "/m/" + std::to_string(n) + ".flac", "Song " + std::to_string(n), album));
    return store_->db().last_insert_rowid();
  }

  testing_support::StepClock clock_;
  base::ScopedClock scoped_;
  std::vector<core::models::ModelFile> saved_models_;
  std::optional<core::store::Store> store_;
  WorkerContext context_;
  WorkerEventContext events_;
  StopFlag stop_{false};
};

TEST_F(RunFixture, AReprocessStopsOnceAnotherDeviceTookTheClaim) {
  const std::vector<std::int64_t> ids{song("A"), song("A"), song("A")};
  int renewals = 0;
  PipelineEntries entries;
  entries.widen_to_albums = [](core::store::Store&, std::span<const std::int64_t> in) {
    return base::Result<std::vector<std::int64_t>>(std::vector<std::int64_t>(in.begin(), in.end()));
  };
  int reports = 0;
  entries.reprocess = [&](Pipeline&, std::span<const std::int64_t> in, const ProgressReporter& progress,
                          const StopFlag& stop) -> base::Result<std::vector<std::int64_t>> {
    for (std::uint64_t i = 0; i < 10 && !stop.load(); ++i) {
      clock_.advance(60s);
      progress(Progress{"/m/x.flac", i + 1, 10, meta::pipeline::kPhaseIdentifying});
      ++reports;
    }
    return std::vector<std::int64_t>(in.begin(), in.end());
  };
  ClaimAccess claims{[&](std::int64_t) -> base::Result<bool> { return ++renewals > 1 ? false : true; },
                     [] {
                       return base::Result<std::optional<::tolvar::sync::oplog::ReprocessClaim>>(
                           ::tolvar::sync::oplog::ReprocessClaim{"Laptop", (13 * 3600 + 5 * 60) * 1000LL});
                     }};
  rescan_run(RunInputs{*store_, context_, ids, stop_, events_, RunKind::Reprocess, entries, claims, {}});

  // A heartbeat at 2 and at 4 minutes; the second finds the claim lost.
  EXPECT_EQ(renewals, 2);
  EXPECT_EQ(reports, 4);
  EXPECT_EQ(log_count("reprocess: another device holds the claim; stopping"), 1u);
  std::optional<EngineEvent::RunStatus> status;
  bool galaxy = false;
  for (auto& e : events_now()) {
    if (auto* s = e.get<EngineEvent::RunStatus>()) status = *s;
    if (auto* g = e.get<EngineEvent::Galaxy>()) galaxy = g->flag;
  }
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->failed);
  EXPECT_EQ(status->text,
            "Reprocess cancelled · 3 tracks pending (finish with Scan) · stopped: Reprocessing on Laptop · started "
            "13:05");
  EXPECT_TRUE(galaxy);
  EXPECT_EQ(log_count("Reprocess ended: " + status->text), 1u);
}

// The model files come from a local server, with progress as they arrive.
TEST_F(RunFixture, MissingModelFilesAreDownloadedOrTheFailureTold) {
  const std::string audio(2'500'000, 'a');
  fs::create_directories(dir_ / "src");
  meta::testing::spit(dir_ / "src" / "audio.onnx", audio);
  meta::testing::spit(dir_ / "src" / "tok.json", "{}");
  core::models::set_model_files({{"audio.onnx", audio.size(), *base::sha256_file(dir_ / "src" / "audio.onnx")},
                                 {"tok.json", 2, *base::sha256_file(dir_ / "src" / "tok.json")}});
  meta::testing::FakeServer server([&](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.path.substr(req.path.rfind('/') + 1);
    if (!fs::exists(dir_ / "src" / name)) {
      res.status = 404;
      return;
    }
    res.set_content(meta::testing::slurp(dir_ / "src" / name), "application/octet-stream");
  });
  const fs::path models = dir_ / "models";
  fs::create_directories(models);

  EXPECT_EQ(ensure_models(models, events_, server.base_url() + "/models/v1"), std::nullopt);
  EXPECT_EQ(meta::testing::slurp(models / "audio.onnx"), audio);
  std::vector<EngineEvent::Progress> seen;
  for (auto& e : events_now()) {
    if (auto* p = e.get<EngineEvent::Progress>()) seen.push_back(*p);
  }
  ASSERT_FALSE(seen.empty());
  for (const auto& p : seen) EXPECT_EQ(p.stage, "Downloading star charts (models, first run)");
  // Each finished file is reported whole: 2.5 MB as 2 of 2, two bytes as 0 of at least 1.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& p) {
    return p.text == "audio.onnx" && p.done == 2 && p.total == 2;
  }));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& p) {
    return p.text == "tok.json" && p.done == 0 && p.total == 1;
  }));

  // In place: nothing is asked.
  const auto asked = server.hits();
  EXPECT_EQ(ensure_models(models, events_, server.base_url() + "/models/v1"), std::nullopt);
  EXPECT_EQ(server.hits(), asked);

  fs::remove(models / "tok.json");
  fs::remove(dir_ / "src" / "tok.json");
  const auto failed = ensure_models(models, events_, server.base_url() + "/models/v1");
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->empty());
}

}  // namespace
}  // namespace tolvar::engine

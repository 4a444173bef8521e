#include "meta/pipeline/identify_batch.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "meta/pipeline/pipeline.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::pipeline {
namespace {

namespace fs = std::filesystem;

// A library whose songs find no match: no AcoustID key and no catalogue
// lookups, so each song tried is counted and none becomes a TagItem.
class IdentifyBatchTest : public testing::PacedFetchTest {
 protected:
  void SetUp() override {
    PacedFetchTest::SetUp();
    auto s = core::store::Store::open(dir_.path() / "library.db");
    ASSERT_TRUE(s) << s.error().chain();
    store_.emplace(std::move(*s));
    pipeline_.emplace(*store_, dir_.path() / "models", ServiceKeys{});
    pipeline_->musicbrainz = false;
  }
  void TearDown() override {
    pipeline_.reset();
    PacedFetchTest::TearDown();
  }

  std::int64_t add(const std::string& path, const std::string& status) {
    const bool embedded = status == "embedded";
    auto r = store_->db().execute(
        "INSERT INTO tracks (path, size, mtime, status, fingerprint, duration_s) VALUES (?1, 1, 1, ?2, ?3, 200)",
        path, status, embedded ? std::optional<std::string>("AQADfp") : std::nullopt);
    EXPECT_TRUE(r) << r.error().chain();
    return store_->db().last_insert_rowid();
  }

  // Stands in for reading a file: the song's fingerprint is stored.
  static base::Result<void> fake_measure(core::store::Store& store, const ReadJob& job) {
    TRY(store.db().execute("UPDATE tracks SET status = 'embedded', fingerprint = 'AQADfp' WHERE id = ?1",
                           job.track_id));
    return {};
  }

  struct Run {
    base::Result<bool> outcome;
    std::vector<std::int64_t> tried;
    std::vector<Progress> reading;
    std::vector<Progress> identifying;
  };
  Run run(const std::vector<ReadJob>& jobs, const StopFlag& stop, MeasureFile measure) {
    std::unordered_set<std::int64_t> attempted;
    std::vector<core::store::ToIdentify> tracks;
    std::vector<TagItem> items;
    std::vector<Progress> reports;
    const ProgressReporter report = [&](const Progress& p) { reports.push_back(p); };
    IdentifyRunInputs in{jobs, jobs.size(), stop, *pipeline_, attempted, tracks, items, 99, report,
                         std::move(measure)};
    Run out{identify_batch(in), {}, {}, {}};
    for (const auto& t : tracks) out.tried.push_back(t.track_id);
    for (const auto& p : reports) (p.phase == kPhaseReading ? out.reading : out.identifying).push_back(p);
    EXPECT_TRUE(items.empty());
    return out;
  }

  tolvar::testing::TempDir dir_;
  std::optional<core::store::Store> store_;
  std::optional<Pipeline> pipeline_;
};

TEST_F(IdentifyBatchTest, EmbeddedSongsFirstAndEverySongTriedOnce) {
  const auto early_a = add("/m/a.flac", "embedded");
  const auto early_b = add("/m/b.flac", "embedded");
  std::vector<ReadJob> jobs;
  for (int i = 0; i < 3; ++i) {
    const std::string path = fmt::format("/m/new{}.flac", i);
    jobs.push_back({add(path, "new"), path});
  }
  StopFlag stop{false};
  ::testing::internal::CaptureStderr();
  const Run r = run(jobs, stop, fake_measure);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.outcome) << r.outcome.error().chain();
  EXPECT_TRUE(*r.outcome);
  ASSERT_EQ(r.tried.size(), 5u);
  EXPECT_EQ(r.tried[0], early_a);
  EXPECT_EQ(r.tried[1], early_b);
  EXPECT_EQ(std::set<std::int64_t>(r.tried.begin(), r.tried.end()).size(), 5u);
  ASSERT_EQ(r.identifying.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r.identifying[i].done, i + 1);
    EXPECT_EQ(r.identifying[i].total, 99u);
  }
  ASSERT_EQ(r.reading.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(r.reading[i], (Progress{jobs[i].path.string(), i + 1, 3, kPhaseReading}));
}

TEST_F(IdentifyBatchTest, AStopMidListEndsTheReaderAfterItsFile) {
  std::vector<ReadJob> jobs;
  for (int i = 0; i < 4; ++i) jobs.push_back({add(fmt::format("/m/{}.flac", i), "new"), fmt::format("/m/{}.flac", i)});
  StopFlag stop{false};
  int measured = 0;
  ::testing::internal::CaptureStderr();
  const Run r = run(jobs, stop, [&](core::store::Store& store, const ReadJob& job) {
    if (++measured == 2) stop.store(true);
    return fake_measure(store, job);
  });
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.outcome) << r.outcome.error().chain();
  EXPECT_FALSE(*r.outcome);
  EXPECT_EQ(measured, 2);
}

TEST_F(IdentifyBatchTest, ReaderFailures) {
  struct Case {
    const char* name;
    bool throws;
    std::string error;
  };
  for (const Case& c : {Case{"an unreadable file", false, "cannot decode /m/1.flac"},
                        Case{"a reader that fails unexpectedly", true, "embedder thread panicked"}}) {
    SCOPED_TRACE(c.name);
    std::vector<ReadJob> jobs;
    for (int i = 0; i < 3; ++i) {
      const std::string path = fmt::format("/m/{}.flac", i);
      jobs.push_back({add(path, "new"), path});
    }
    StopFlag stop{false};
    int measured = 0;
    ::testing::internal::CaptureStderr();
    const Run r = run(jobs, stop, [&](core::store::Store& store, const ReadJob& job) -> base::Result<void> {
      if (++measured == 2) {
        if (c.throws) throw std::runtime_error("boom");
        return base::fail("cannot decode " + job.path.string());
      }
      return fake_measure(store, job);
    });
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.outcome);
    EXPECT_EQ(r.outcome.error().text(), c.error);
    EXPECT_EQ(measured, 2);
    // The song read before the failure was still tried.
    EXPECT_NE(std::find(r.tried.begin(), r.tried.end(), jobs[0].track_id), r.tried.end());
    ASSERT_TRUE(store_->db().execute("DELETE FROM tracks"));
  }
}

TEST_F(IdentifyBatchTest, TheRealReaderStoresARealSongsFingerprint) {
  const fs::path song = dir_.path() / "tone.flac";
  ASSERT_TRUE(testing::run(fmt::format("sox -n -r 22050 -c 1 '{}' synth 12 sine 440 sine 660", song.string())));
  const std::vector<ReadJob> jobs = {{add(song.string(), "new"), song}};
  StopFlag stop{false};
  ::testing::internal::CaptureStderr();
  const Run r = run(jobs, stop, measure_file_step());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.outcome) << r.outcome.error().chain();
  EXPECT_TRUE(*r.outcome);
  EXPECT_EQ(r.tried, (std::vector<std::int64_t>{jobs[0].track_id}));
  const auto fingerprint =
      store_->db().query_one<std::string>("SELECT fingerprint FROM tracks WHERE id = ?1", jobs[0].track_id);
  ASSERT_TRUE(fingerprint);
  EXPECT_FALSE(fingerprint->empty());
}

}  // namespace
}  // namespace tolvar::meta::pipeline

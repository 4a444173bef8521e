#include "engine/pipeline/progress_reporters.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "engine/engine_test_support.h"

namespace tolvar::engine {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using meta::pipeline::kPhaseCharting;
using meta::pipeline::kPhaseComparing;
using meta::pipeline::kPhaseIdentifying;
using meta::pipeline::kPhaseReading;

// The clock is installed before anything reads it; nothing here runs threads.
class ProgressReportersTest : public EngineFixture {
 protected:
  base::FakeClock clock_;
  base::ScopedClock scoped_{clock_};
  WorkerEventContext publisher_{std::make_shared<std::mutex>()};

  std::vector<EngineEvent::Progress> progress_now() {
    std::vector<EngineEvent::Progress> out;
    for (auto& e : events_now()) {
      if (auto* p = e.get<EngineEvent::Progress>()) out.push_back(*p);
    }
    return out;
  }
};

TEST_F(ProgressReportersTest, ReembedPublishesEvery120MsAndAlwaysTheEnd) {
  meta::pipeline::StopFlag stop{false};
  int claim_checks = 0;
  ReembedReporter reporter{clock_.steady_now(), &publisher_, clock_.steady_now(),
                           [&](std::int64_t) -> base::Result<bool> {
                             ++claim_checks;
                             return true;
                           },
                           &stop};
  std::vector<std::chrono::steady_clock::time_point> published_at;
  for (std::uint64_t done = 0; done <= 500; ++done) {
    const auto before = events_now().size();
    ASSERT_EQ(before, 0u);
    report_reembed_progress(reporter, Progress{"song " + std::to_string(done), done, 500, kPhaseReading});
    if (!events_now().empty()) published_at.push_back(clock_.steady_now());
    clock_.advance(2ms);
  }
  // 120, 240 … 960 ms, then the end at 1000 ms.
  ASSERT_EQ(published_at.size(), 9u);
  for (std::size_t i = 1; i + 1 < published_at.size(); ++i) EXPECT_GE(published_at[i] - published_at[i - 1], 120ms);
  EXPECT_EQ(log_count("progress: Reading files 500/500"), 1u);
  EXPECT_FALSE(logged_starting("progress: Reading files 6"));
  EXPECT_EQ(claim_checks, 0);
  EXPECT_FALSE(meta::pipeline::flag_set(stop));
}

TEST_F(ProgressReportersTest, ReembedRenewsTheClaimEveryTwoMinutes) {
  struct Case {
    const char* name;
    std::optional<bool> held;  // none: the check fails
    bool stops;
  };
  for (const Case& c : {Case{"held", true, false}, Case{"another device", false, true},
                        Case{"check fails", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    const auto stops_before = log_count("reprocess: another device holds the claim; stopping");
    meta::pipeline::StopFlag stop{false};
    std::vector<std::int64_t> asked;
    ReembedReporter reporter{clock_.steady_now(), &publisher_, clock_.steady_now(),
                             [&](std::int64_t now_ms) -> base::Result<bool> {
                               asked.push_back(now_ms);
                               if (!c.held) return base::fail("database is locked");
                               return *c.held;
                             },
                             &stop};
    clock_.advance(119'999ms);
    report_reembed_progress(reporter, Progress{"a", 1, 10, kPhaseReading});
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(meta::pipeline::flag_set(stop));
    clock_.advance(1ms);
    report_reembed_progress(reporter, Progress{"b", 2, 10, kPhaseReading});
    EXPECT_EQ(asked, (std::vector<std::int64_t>{clock_.unix_millis()}));
    EXPECT_EQ(meta::pipeline::flag_set(stop), c.stops);
    EXPECT_EQ(log_count("reprocess: another device holds the claim; stopping") - stops_before, c.stops ? 1u : 0u);
    // The next check is two minutes after this one.
    clock_.advance(60s);
    report_reembed_progress(reporter, Progress{"c", 3, 10, kPhaseReading});
    EXPECT_EQ(asked.size(), 1u);
    events_now();
  }
}

TEST_F(ProgressReportersTest, WorkerReportersThrottleByPhaseEndAndTime) {
  ProgressGate general;
  ProgressGate batch;
  struct Step {
    std::chrono::milliseconds wait;
    Progress report;
    bool general_publishes;
    bool batch_publishes;
  };
  const std::vector<Step> steps = {
      {0ms, {"a", 0, 4, kPhaseReading}, true, true},
      {50ms, {"b", 1, 4, kPhaseReading}, false, false},
      {10ms, {"c", 1, 4, kPhaseIdentifying}, true, false},
      {10ms, {"d", 2, 4, kPhaseIdentifying}, false, false},
      {130ms, {"e", 3, 4, kPhaseIdentifying}, true, true},
      {1ms, {"f", 4, 4, kPhaseIdentifying}, true, true},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    clock_.advance(steps[i].wait);
    report_progress(publisher_, general, steps[i].report);
    auto got = progress_now();
    ASSERT_EQ(got.size(), steps[i].general_publishes ? 1u : 0u);
    if (!got.empty()) {
      EXPECT_EQ(got[0].text, steps[i].report.text);
      EXPECT_EQ(got[0].stage, meta::pipeline::phase_label(steps[i].report.phase));
    }
    report_batch_progress(publisher_, batch, steps[i].report);
    EXPECT_EQ(progress_now().size(), steps[i].batch_publishes ? 1u : 0u);
  }
}

TEST_F(ProgressReportersTest, ComparingAlbumsPublishesEveryAlbumAndLogsTheEnds) {
  bool reported = false;
  for (std::uint64_t done = 0; done < 10; ++done) {
    report_comparing_albums(reported, publisher_, done, 10, "Album " + std::to_string(done));
  }
  report_comparing_albums(reported, publisher_, 10, 10, "");
  EXPECT_TRUE(reported);
  const auto got = progress_now();
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(got[3].text, "Album 3");
  EXPECT_EQ(got[3].stage, meta::pipeline::phase_label(kPhaseComparing));
  const std::string label(meta::pipeline::phase_label(kPhaseComparing));
  EXPECT_EQ(log_count("progress: " + label + " 0/10"), 1u);
  EXPECT_EQ(log_count("progress: " + label + " 10/10"), 1u);
  EXPECT_FALSE(logged_starting("progress: " + label + " 5/10"));
}

TEST_F(ProgressReportersTest, GalaxyChartReportsThousandths) {
  struct Case {
    float fraction;
    std::uint64_t done;
  };
  for (const Case& c : {Case{0.4996f, 500}, Case{1.7f, 1000}, Case{-0.2f, 0}, Case{0.0005f, 1}}) {
    std::vector<Progress> seen;
    report_galaxy_chart([&](const Progress& p) { seen.push_back(p); }, "placing", c.fraction);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (Progress{"placing", c.done, 1000, kPhaseCharting})) << c.fraction;
  }
}

TEST_F(ProgressReportersTest, AFailedListenGoesToStandardErrorAndStillReports) {
  std::vector<Progress> seen;
  const meta::pipeline::ProgressReporter progress = [&](const Progress& p) { seen.push_back(p); };
  meta::pipeline::ListenItem track;
  track.id = 7;
  track.path = "/music/a.flac";
  ::testing::internal::CaptureStderr();
  listen_track_done(progress, 3, 0, track, base::fail("no audio stream"));
  listen_track_done(progress, 3, 1, track, true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "tolvar: listening to /music/a.flac: no audio stream\n");
  EXPECT_FALSE(logged_starting("listening to"));
  EXPECT_EQ(seen, (std::vector<Progress>{{"/music/a.flac", 1, 3, kPhaseReading}, {"/music/a.flac", 2, 3, kPhaseReading}}));
  EXPECT_FALSE(no_vector_elsewhere(track).has_value());
}

}  // namespace
}  // namespace tolvar::engine

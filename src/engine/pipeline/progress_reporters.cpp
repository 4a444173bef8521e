#include "engine/pipeline/progress_reporters.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "engine/galaxy/galaxy_work.h"
#include "engine/job_queue.h"
#include "engine/listening/listen_stop.h"
#include "engine/store_worker.h"
#include "meta/pipeline/release_steps.h"
#include "sync/oplog/reprocess_claim.h"

namespace tolvar::engine {

namespace {

using namespace std::chrono_literals;

constexpr auto kReportGap = 120ms;
constexpr auto kClaimGap = 120s;

bool gap_passed(const ProgressGate& gate, std::chrono::steady_clock::time_point now) {
  return !gate.last || now - *gate.last >= kReportGap;
}

void publish_report(WorkerEventContext& publisher, ProgressGate& gate, const Progress& report,
                    std::chrono::steady_clock::time_point now) {
  gate.last = now;
  gate.phase = report.phase;
  worker_event(publisher, progress_event(report));
}

}  // namespace

EngineEvent progress_event(const Progress& report) {
  return EngineEvent{EngineEvent::Progress{std::string(meta::pipeline::phase_label(report.phase)), report.done,
                                           report.total, report.text}};
}

void report_progress(WorkerEventContext& publisher, ProgressGate& gate, const Progress& report) {
  const auto now = base::clock().steady_now();
  if (gate.phase != report.phase || report.done == report.total || gap_passed(gate, now)) {
    publish_report(publisher, gate, report, now);
  }
}

void report_batch_progress(WorkerEventContext& publisher, ProgressGate& gate, const Progress& report) {
  const auto now = base::clock().steady_now();
  if (report.done == report.total || gap_passed(gate, now)) publish_report(publisher, gate, report, now);
}

void place_stars_progress(StoreWorker& w, ScanHook& hook, const Progress& report) {
  const auto now = base::clock().steady_now();
  if (now - hook.tick >= 1s) {
    hook.tick = now;
    listening::wake_listen_pass();
    std::vector<std::int64_t> heard;
    if (w.chart) {
      while (auto job = w.in.jobs.try_recv()) {
        if (auto* placed = job->get<Job::Placed>()) {
          heard.insert(heard.end(), placed->track_ids.begin(), placed->track_ids.end());
          queue::lower_pending();
        } else {
          w.deferred_jobs.push_back(std::move(*job));
        }
      }
    }
    if (!heard.empty()) {
      const auto began = base::clock().steady_now();
      place_stars(w.store, w.chart, heard, false, [&w](EngineEvent e) { w.publish(std::move(e)); });
      base::log_line(fmt::format("scan: placed {} new stars in {} ms", heard.size(),
                                 std::chrono::floor<std::chrono::milliseconds>(base::clock().steady_now() - began)
                                     .count()));
    }
  }
  report_progress(w.events, hook.gate, report);
}

void report_comparing_albums(bool& reported, WorkerEventContext& publisher, std::uint64_t done,
                             std::uint64_t total, std::string_view detail) {
  reported = true;
  worker_event(publisher, progress_event(Progress{std::string(detail), done, total,
                                                  meta::pipeline::kPhaseComparing}));
}

void report_galaxy_chart(const meta::pipeline::ProgressReporter& place_stars, std::string_view detail,
                         float fraction) {
  place_stars(Progress{std::string(detail), meta::pipeline::score_permille(fraction), 1000,
                       meta::pipeline::kPhaseCharting});
}

ReembedReporter reembed_reporter(WorkerEventContext& publisher, core::store::Store& store,
                                 meta::pipeline::StopFlag& stop) {
  const auto now = base::clock().steady_now();
  return ReembedReporter{now, &publisher, now,
                         [&store](std::int64_t now_ms) { return sync::oplog::renew_reprocess_claim(store, now_ms); },
                         &stop};
}

void report_reembed_progress(ReembedReporter& reporter, const Progress& report) {
  const auto now = base::clock().steady_now();
  if (now - reporter.last_report >= kReportGap || report.done == report.total) {
    reporter.last_report = now;
    worker_event(*reporter.publisher, progress_event(report));
  }
  // Whole seconds: 119.9 s is not yet two minutes.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - reporter.last_claim_check) >= kClaimGap) {
    reporter.last_claim_check = now;
    auto held = reporter.renew_claim(base::clock().unix_millis());
    // A failed check leaves the pass running; the next one tries again.
    if (held && !*held) {
      base::log_line("reprocess: another device holds the claim; stopping");
      reporter.stop->store(true, std::memory_order_relaxed);
    }
  }
}

void listen_track_done(const meta::pipeline::ProgressReporter& progress, std::size_t track_count,
                       std::size_t index, const meta::pipeline::ListenItem& track,
                       const meta::pipeline::ListenOutcome& outcome) {
  if (!outcome) {
    // Straight to standard error: a song that could not be heard is no
    // event for the log file.
    std::fputs(fmt::format("tolvar: listening to {}: {}\n", track.path, outcome.error().text()).c_str(), stderr);
  }
  progress(Progress{track.path, index + 1, track_count, meta::pipeline::kPhaseReading});
}

std::optional<meta::pipeline::SharedVector> no_vector_elsewhere(const meta::pipeline::ListenItem& /*track*/) {
  return std::nullopt;
}

}  // namespace tolvar::engine

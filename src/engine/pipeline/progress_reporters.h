#pragma once
// How the store worker's long jobs tell the front end how far they got:
// progress events at most every 120 ms (and always at a phase's change and
// its end), and for the re-embed pass a renewal of the reprocess claim every
// two minutes that stops the pass once another device holds it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "engine/events.h"
#include "engine/worker_events.h"
#include "meta/pipeline/listen_step.h"
#include "meta/pipeline/progress.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::engine {

using meta::pipeline::Progress;

// The progress event of a report: its phase's label and its text.
EngineEvent progress_event(const Progress& report);

// When a reporter last published, and the phase it published.
struct ProgressGate {
  std::optional<std::chrono::steady_clock::time_point> last;
  std::optional<std::uint8_t> phase;
};

// The store worker's general reporter: publishes on a new phase, at the end
// (done = total) or once 120 ms passed since the last published report.
void report_progress(WorkerEventContext& publisher, ProgressGate& gate, const Progress& report);
// The tag run of a batch: at the end or once 120 ms passed.
void report_batch_progress(WorkerEventContext& publisher, ProgressGate& gate, const Progress& report);
struct StoreWorker;

// The scan's own reporter state: the gate of its events and the last time it
// looked at the store channel.
struct ScanHook {
  ProgressGate gate;
  std::chrono::steady_clock::time_point tick;
};
// The scan pass's reporter. At most once a second it nudges the listen pass
// and, while the worker holds a chart, takes the jobs waiting on the store
// channel without waiting for more: newly heard songs are placed at once,
// every other job is kept, whole and in order, for after the scan. Then it
// publishes as `report_progress` does.
void place_stars_progress(StoreWorker& worker, ScanHook& hook, const Progress& report);

// Every album of the album lookup, unthrottled; sets `reported`.
void report_comparing_albums(bool& reported, WorkerEventContext& publisher, std::uint64_t done,
                             std::uint64_t total, std::string_view detail);
// The galaxy chart's fraction as thousandths, through `place_stars`.
void report_galaxy_chart(const meta::pipeline::ProgressReporter& place_stars, std::string_view detail,
                         float fraction);

// Renews this device's reprocess claim at a unix time in milliseconds.
using ClaimCheck = std::function<base::Result<bool>(std::int64_t now_ms)>;

struct ReembedReporter {
  std::chrono::steady_clock::time_point last_report;
  WorkerEventContext* publisher = nullptr;
  std::chrono::steady_clock::time_point last_claim_check;
  ClaimCheck renew_claim;
  meta::pipeline::StopFlag* stop = nullptr;
};
// Both instants now; the claim is renewed on `store`.
ReembedReporter reembed_reporter(WorkerEventContext& publisher, core::store::Store& store,
                                 meta::pipeline::StopFlag& stop);
void report_reembed_progress(ReembedReporter& reporter, const Progress& report);

// After each song of the listening step: a failure goes to standard error,
// and every song reports "Reading files" progress.
void listen_track_done(const meta::pipeline::ProgressReporter& progress, std::size_t track_count,
                       std::size_t index, const meta::pipeline::ListenItem& track,
                       const meta::pipeline::ListenOutcome& outcome);
// No vector is ever taken from elsewhere: every song is listened to here.
std::optional<meta::pipeline::SharedVector> no_vector_elsewhere(const meta::pipeline::ListenItem& track);

}  // namespace tolvar::engine

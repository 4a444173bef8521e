#include "engine/rescan_run.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/env.h"
#include "base/service_keys.h"
#include "base/log.h"
#include "core/models/model_files.h"
#include "core/store/store.h"
#include "engine/galaxy/galaxy_work.h"
#include "engine/job_queue.h"
#include "engine/pipeline/progress_reporters.h"
#include "engine/todo/auto_fixes.h"
#include "engine/words.h"
#include "meta/organize/filing.h"
#include "meta/services/model_download.h"

namespace tolvar::engine {

namespace {

using namespace std::chrono_literals;
using base::log_line;

constexpr auto kHeartbeat = 120s;
constexpr auto kDownloadGap = 150ms;

// The run's reporter: progress events as `report_progress` gates them, and
// for a Reprocess a renewal of its claim every two minutes, which stops the
// run once another device holds the claim.
struct RunProgress {
  WorkerEventContext& events;
  ProgressGate gate;
  bool heartbeat = false;
  std::chrono::steady_clock::time_point last_heartbeat;
  const ClaimAccess& claims;
  StopFlag& stop;
  bool lost_claim = false;

  void report(const Progress& p) {
    report_progress(events, gate, p);
    if (!heartbeat) return;
    const auto now = base::clock().steady_now();
    if (now - last_heartbeat < kHeartbeat) return;
    last_heartbeat = now;
    auto held = claims.renew(base::clock().unix_millis());
    if (!held) {
      log_line(fmt::format("reprocess: heartbeat: {}", held.error().chain()));
    } else if (!*held) {
      log_line("reprocess: another device holds the claim; stopping");
      lost_claim = true;
      stop.store(true);
    }
  }
};

void fail_run(const RunInputs& in, const base::Error& error) {
  log_line(fmt::format("{} failed: {}", run_label(in.kind), error.chain()));
  worker_event(in.events, EngineEvent::RunStatus{true, error.chain()});
}

std::optional<std::string> recording_of(core::store::Store& store, std::int64_t id) {
  auto identity = store.track_identity(id);
  if (!identity || !*identity || identity->value().mb_recording_id.empty()) return std::nullopt;
  return identity->value().mb_recording_id;
}

// Files the songs the pass put back into the Library; the notes for the
// status text. A song whose path can't be read fails the whole run.
base::Result<std::string> refile_run(const RunInputs& in, const settings::Paths& paths,
                                     const std::vector<std::int64_t>& ids, RunProgress& progress) {
  const meta::organize::LibraryFolders folders{paths.library, paths.inbox};
  std::optional<FileWriteHold> hold;
  if (!file_write_lock_held()) hold.emplace(hold_file_write_lock());
  std::uint64_t moved = 0;
  std::uint64_t duplicates = 0;
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto path = TRY(in.store.db().query_one<std::string>("SELECT path FROM tracks WHERE id = ?1", ids[i]));
    auto outcome = meta::organize::refile(in.store, ids[i], path, folders);
    if (std::holds_alternative<meta::organize::Moved>(outcome)) {
      ++moved;
    } else if (std::holds_alternative<meta::organize::DuplicateOf>(outcome)) {
      ++duplicates;
    } else if (auto* error = std::get_if<base::Error>(&outcome)) {
      failures.push_back(fmt::format("{}: {}", path, error->chain()));
    }
    progress.report(Progress{path, i + 1, ids.size(), meta::pipeline::kPhaseFiling});
  }
  todo_auto_fixes(in.store, in.context);
  log_line(fmt::format("rescan refile: {} moved, {} duplicates left in place, {} failed, {} filed from Inbox", moved,
                       duplicates, failures.size(), 0));
  for (const auto& f : failures) log_line(fmt::format("rescan refile failed: {}", f));
  std::string notes;
  if (moved > 0) notes += fmt::format(" · {} moved in Library", plural(moved, "file"));
  if (!failures.empty()) notes += fmt::format(" · {} couldn't move (see tolvar.log)", failures.size());
  return notes;
}

void replace_first(std::string& text, std::string_view from, std::string_view to) {
  if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
}

}  // namespace

std::string_view run_label(RunKind kind) { return kind == RunKind::Rescan ? "Rescan" : "Reprocess"; }

std::string claim_text(const sync::oplog::ReprocessClaim& claim) {
  // Whole seconds rounded down, also before 1970.
  std::int64_t seconds = claim.started_ms / 1000;
  if (claim.started_ms % 1000 < 0) --seconds;
  std::int64_t of_day = seconds % 86'400;
  if (of_day < 0) of_day += 86'400;
  return fmt::format("Reprocessing on {} · started {:02}:{:02}", claim.device, of_day / 3600, of_day % 3600 / 60);
}

std::optional<std::string> ensure_models(const std::filesystem::path& models, WorkerEventContext& events,
                                         std::string_view base_url) {
  const auto missing = core::models::missing_models(models);
  if (missing.empty()) return std::nullopt;
  std::optional<std::chrono::steady_clock::time_point> last;
  const std::atomic<bool> never{false};
  auto report = [&](std::string_view name, std::uint64_t done) {
    std::uint64_t total = 0;
    for (const auto& row : missing) {
      if (row.name == name) total = row.size;
    }
    const auto now = base::clock().steady_now();
    if (done != total && last && now - *last < kDownloadGap) return;
    last = now;
    worker_event(events, EngineEvent::Progress{"Downloading star charts (models, first run)", done / 1'000'000,
                                               std::max<std::uint64_t>(total / 1'000'000, 1), std::string(name)});
  };
  auto fetched = meta::services::download_models(models, base_url, missing, never, report);
  if (!fetched) return fetched.error().chain();
  return std::nullopt;
}

std::optional<std::string> ensure_models(const std::filesystem::path& models, WorkerEventContext& events) {
  return ensure_models(models, events, meta::services::model_server_base(base::process_env()));
}

ClaimAccess op_log_claims(core::store::Store& store) {
  return ClaimAccess{[&store](std::int64_t now_ms) { return sync::oplog::renew_reprocess_claim(store, now_ms); },
                     [&store] { return sync::oplog::active_reprocess_claim(store); }};
}

void rescan_run(const RunInputs& in) {
  in.stop.store(false);
  const auto models_error = in.models_url.empty()
                                ? ensure_models(in.context.storage.models, in.events)
                                : ensure_models(in.context.storage.models, in.events, in.models_url);
  if (models_error) {
    worker_event(in.events, EngineEvent::RunStatus{true, fmt::format("model download failed: {}", *models_error)});
    return;
  }
  const auto began = base::clock().steady_now();
  RunProgress progress{in.events, {}, in.kind == RunKind::Reprocess, began, in.claims, in.stop};
  const ProgressReporter reporter = [&progress](const Progress& p) { progress.report(p); };

  const auto& storage = in.context.storage;
  const auto job = in.kind == RunKind::Rescan ? meta::pipeline::JobKind::Rescan : meta::pipeline::JobKind::Reprocess;
  Pipeline pipeline = meta::pipeline::pipeline_for_job(in.store, storage.models, job,
                                                       base::KeyLookup::for_process(), storage.data);

  auto widened = in.entries.widen_to_albums(in.store, in.track_ids);
  if (!widened) return fail_run(in, widened.error());
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> snapshot;
  snapshot.reserve(widened->size());
  for (auto id : *widened) snapshot.emplace_back(id, recording_of(in.store, id));

  set_pipeline_busy(true);
  auto put_back = in.entries.reprocess(pipeline, in.track_ids, reporter, in.stop);
  set_pipeline_busy(false);
  if (!put_back) return fail_run(in, put_back.error());
  const std::uint64_t n = put_back->size();

  std::string text = fmt::format("Rescanned {}", plural(n, "track"));
  std::unique_ptr<core::layout::GalaxyChart> chart;
  if (in.stop.load()) {
    text = fmt::format("Rescan cancelled · {} pending (finish with Scan)", plural(n, "track"));
    auto charted = chart_galaxy_quiet(in.store);
    if (!charted) return fail_run(in, charted.error());
    chart = std::move(*charted);
  } else {
    std::uint64_t changed = 0;
    for (const auto& [id, before] : snapshot) {
      if (recording_of(in.store, id) != before) ++changed;
    }
    if (changed > 0) text += fmt::format(" · {} re-identified", plural(changed, "track"));
    if (storage.paths) {
      auto notes = refile_run(in, *storage.paths, *put_back, progress);
      if (!notes) return fail_run(in, notes.error());
      text += *notes;
    }
    auto charted = chart_galaxy(in.store, [&reporter](std::string_view detail, float fraction) {
      report_galaxy_chart(reporter, detail, fraction);
    });
    if (!charted) return fail_run(in, charted.error());
    chart = std::move(*charted);
  }

  if (in.kind == RunKind::Reprocess) {
    replace_first(text, "Rescanned ", "Reprocessed ");
    replace_first(text, "Rescan cancelled", "Reprocess cancelled");
  }
  if (progress.lost_claim) {
    if (auto other = in.claims.active(); other && *other) {
      text = fmt::format("{} · stopped: {}", text, claim_text(**other));
    }
  }
  log_line(fmt::format("{} ended: {}", run_label(in.kind), text));
  worker_event(in.events, galaxy_event_for_chart(in.store, *chart, true, std::nullopt));
  worker_event(in.events, EngineEvent::RunStatus{false, std::move(text)});
}

}  // namespace tolvar::engine

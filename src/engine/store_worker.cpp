#include "engine/store_worker.h"

#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/clock.h"
#include "base/crash_report.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/thread.h"
#include "core/folders/folder_state.h"
#include "engine/galaxy/galaxy_work.h"
#include "engine/job_queue.h"
#include "engine/keys_report.h"
#include "engine/settings/view_prefs.h"
#include "engine/startup_repairs.h"
#include "engine/startup_services.h"
#include "engine/store_jobs.h"
#include "engine/text_reembed.h"
#include "meta/organize/move_journal.h"
#include "sync/oplog/audit.h"
#include "sync/oplog/reprocess_claim.h"

namespace tolvar::engine {

namespace {

using base::log_line;
using base::path_text;
using core::store::OpenError;

// A temporary file of an interrupted write older than this is left over.
constexpr std::chrono::seconds kTempFileAge{3600};
// At most this many failures of the clean slate are named in the log.
constexpr std::size_t kCleanSlateFailuresLogged = 20;
// At most this many problems of the integrity check are quoted in the log.
constexpr std::size_t kProblemsQuoted = 5;

constexpr std::string_view kDamagedText =
    "Your library file may be damaged after the last crash. A backup is in the Tolvar data folder (backups); "
    "details are in tolvar.log.";

std::int64_t ms_since(std::chrono::steady_clock::time_point since) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(base::clock().steady_now() - since).count();
  return ms < 0 ? 0 : ms;
}

std::string roots_text(const std::vector<std::filesystem::path>& roots) {
  std::vector<std::string> texts;
  texts.reserve(roots.size());
  for (const auto& r : roots) texts.push_back(path_text(r));
  return fmt::format("{}", texts);
}

// The user's text of the store's own refusal (a library that needs a newer
// program, or no backup before an upgrade); none for any other error.
std::optional<std::string> refusal_text(const base::Error& error) {
  for (const base::Error* e = &error; e != nullptr; e = e->source()) {
    if (e->kind().is_a<OpenError>()) return e->text();
  }
  return std::nullopt;
}

// The library can't be opened: say why once, then take every job off the
// channel unrun until it closes, so that no scan stays "running" and every
// waiting flush learns the channel ended.
void run_failed_open(StoreThreadInputs& in, const base::Error& error) {
  queue::set_library_open_failed(true);
  set_scan_running(false);
  WorkerEventContext events{in.event_lock};
  if (auto refused = refusal_text(error)) {
    worker_event(events, EngineEvent::LibraryRefused{*refused});
  } else {
    worker_event(events, EngineEvent::Error{fmt::format("can't open {}: {}", path_text(in.context->storage.db),
                                                        error.chain())});
  }
  while (auto job = in.jobs.recv()) {
    job.reset();
    set_scan_running(false);
  }
}

void perf(const StoreWorker& w, std::string_view step) {
  log_line(fmt::format("perf: worker start: {} done at +{} ms", step, ms_since(w.started)));
}

void integrity_check_after_crash(StoreWorker& w) {
  auto problems = w.store.quick_check();
  if (!problems) {
    log_line(fmt::format("store: integrity check couldn't run: {}", problems.error().chain()));
    return;
  }
  if (problems->empty()) {
    log_line("store: integrity check after the crash: ok");
    return;
  }
  std::vector<std::string> quoted(problems->begin(),
                                  problems->begin() + std::min(problems->size(), kProblemsQuoted));
  log_line(fmt::format("store: INTEGRITY CHECK FAILED after the crash ({} problems): {}", problems->size(),
                       fmt::join(quoted, " | ")));
  w.publish(EngineEvent::Error{std::string(kDamagedText)});
}

void start_flags_thread(const WorkerContext& context) {
  try {
    base::spawn_named("flags", fetch_server_flags, context.storage.data, context.storage.db).detach();
  } catch (const std::system_error&) {
    // The flags only switch features off; without them everything stays on.
  }
}

void run_library_check(StoreWorker& w) {
  std::string status;
  auto report = library_check(w.store);
  if (!report) {
    log_line(fmt::format("store: library check couldn't run: {}", report.error().chain()));
    status = "Couldn't run (see tolvar.log)";
  } else if (report->total() > 0) {
    log_line(fmt::format("store: library check repaired: {}", report->debug_text()));
    status = fmt::format("Repaired {} small problems at start", report->total());
  } else {
    status = "Fine at start";
  }
  queue::set_library_check_status(std::move(status));
}

void run_clean_slate(StoreWorker& w) {
  const auto& paths = w.in.context->storage.paths;
  if (!paths || account_holds_device()) return;
  auto report = clean_slate_files(w.store, paths->library, paths->inbox);
  if (!report) {
    log_line(fmt::format("store: Tags v2 clean slate: {}", report.error().chain()));
    return;
  }
  if (report->named + report->moved + report->left == 0) return;
  log_line(fmt::format("store: Tags v2 clean slate: {} named, {} moved to the Inbox, {} left", report->named,
                       report->moved, report->left));
  for (std::size_t i = 0; i < report->failures.size() && i < kCleanSlateFailuresLogged; ++i) {
    log_line(fmt::format("store: clean slate: {}: {}", report->failures[i].path, report->failures[i].error));
  }
}

// Everything an earlier run may have left behind, settled before the first
// job. Every step logs its own failure and the start-up goes on.
void run_startup_steps(StoreWorker& w) {
  const auto& storage = w.in.context->storage;

  if (last_run_crashed()) integrity_check_after_crash(w);

  auto community = settings::view_pref("community_galaxy");
  set_community_galaxy(community && community->is_boolean() && community->get<bool>());

  start_flags_thread(*w.in.context);
  perf(w, "flags thread");

  run_library_check(w);
  perf(w, "fsck::check");

  if (auto dropped = drop_tolvar_tags_rows(w.store); !dropped) {
    log_line(fmt::format("store: TOLVAR_TAGS file-field rows: {}", dropped.error().chain()));
  } else if (*dropped > 0) {
    log_line(fmt::format("store: dropped {} TOLVAR_TAGS file-field rows", *dropped));
  }
  perf(w, "drop_tolvar_tags_rows");

  if (auto retried = sync::oplog::retry_quarantine(w.store); !retried) {
    log_line(fmt::format("sync: quarantine retry: {}", retried.error().chain()));
  } else if (retried->first > 0) {
    log_line(fmt::format("sync: retried {} quarantined changes, {} still failing", retried->first, retried->second));
  }
  perf(w, "retry_quarantine");

  if (auto settled = meta::organize::replay_moves(w.store); !settled) {
    log_line(fmt::format("store: interrupted moves: {}", settled.error().chain()));
  } else if (*settled > 0) {
    log_line(fmt::format("store: settled {} file moves interrupted last session", *settled));
  }
  perf(w, "replay_moves");

  run_clean_slate(w);
  perf(w, "clean_slate");

  if (auto embedded = re_embed_texts(w.store, storage.models); !embedded) {
    log_line(fmt::format("store: text re-embed: {}", embedded.error().chain()));
  } else if (!embedded->empty()) {
    log_line(fmt::format("store: re-embedded text for {} songs", embedded->size()));
  }
  perf(w, "text re-embed");

  if (!storage.roots.empty()) {
    if (auto removed = sweep_temp(storage.roots, kTempFileAge); removed > 0) {
      log_line(fmt::format("store: removed {} leftover temp files from interrupted writes", removed));
    }
    perf(w, "sweep_temp");
  }

  // A claim that can't be released now is released by the next start.
  if (auto released = sync::oplog::release_reprocess_claim(w.store); released && *released) {
    log_line("reprocess: released a leftover claim");
  }
  perf(w, "release_claim");

  base::startup_mark("store worker: start-up steps done");
}

// Once the channel runs dry, the galaxy changes of a burst of jobs are saved
// in one go.
void restamp(StoreWorker& w) {
  if (w.restamp.empty()) return;
  auto labels = std::exchange(w.restamp, {});
  if (!w.chart) return;
  const auto began = base::clock().steady_now();
  // The stars placed since the chart was made go into the saved map.
  std::string outcome = restamp_outcome(w.store, *w.chart);
  log_line(fmt::format("perf: restamp {} ms for {} job(s), last: {} ({})", ms_since(began), labels.size(),
                       labels.back(), outcome));
}

bool writes_into_files(const Job& job) {
  if (job.kind() == kind::kSaveAndFile) return true;
  if (auto* edit = job.get<Job::Edit>()) return edit->write_files;
  return false;
}

// The event a refused job answers with; none for a kind that isn't refused.
std::optional<EngineEvent> refusal_event(const Job& job, std::string_view why, bool account_hold) {
  std::string text(why);
  switch (job.kind()) {
    case kind::kScan:
      return EngineEvent::ScanEnded{false, 0, std::move(text)};
    case kind::kRescan:
    case kind::kReprocess:
      return EngineEvent::RunStatus{true, std::move(text)};
    case kind::kFetchNow:
      return EngineEvent::FetchStatus{true, std::move(text)};
    case kind::kAddFile:
      // A move of the music folders leaves adding a file alone.
      if (account_hold) return EngineEvent::Error{std::move(text)};
      return std::nullopt;
    default:
      if (writes_into_files(job)) return EngineEvent::SaveStatus{true, std::move(text)};
      return std::nullopt;
  }
}

std::optional<EngineEvent> refusal(const Job& job) {
  if (core::folders::place_move_running()) {
    if (auto event = refusal_event(job, kFoldersMovingText, false)) return event;
  }
  if (account_holds_device()) return refusal_event(job, kAccountHoldText, true);
  return std::nullopt;
}

// Plays, edits, saves, merges, un-merges and flushes were counted as saves
// by whichever thread queued them here.
bool lowers_queued_saves(std::uint8_t k) {
  return k == kind::kPlay || k == kind::kEdit || k == kind::kSaveAndFile || k == kind::kMerge ||
         k == kind::kUnmerge || k == kind::kFlush;
}

void log_fault(const char* what) { log_line(fmt::format("store: job panicked, carrying on: {}", what)); }

// Refusal or run, for one job that the loop let through. A fault of any job
// is logged and the loop carries on: one bad job must not end the thread.
void handle(StoreWorker& w, Job& job) {
  try {
    if (auto refused = refusal(job)) {
      w.publish(std::move(*refused));
      return;
    }
    std::optional<FileWriteHold> hold;
    if (holds_file_write_lock(job.kind())) hold.emplace(hold_file_write_lock());
    run_store_job(w, job);
  } catch (const std::exception& e) {
    base::report_current_exception();
    log_fault(e.what());
  } catch (...) {
    base::report_current_exception();
    log_fault("");
  }
}

void job_loop(StoreWorker& w) {
  for (;;) {
    queue::set_current_job_label("idle");
    w.in.kind_abandonable->store(false);

    std::optional<Job> next;
    if (!w.deferred_jobs.empty()) {
      next.emplace(std::move(w.deferred_jobs.front()));
      w.deferred_jobs.pop_front();
    } else {
      next = w.in.jobs.try_recv();
      if (!next) {
        restamp(w);
        next = w.in.jobs.recv();
        if (!next) return;
      }
    }
    Job& job = *next;
    const std::uint8_t k = job.kind();

    if (lowers_queued_saves(k)) lower_saturating(*w.in.queued_saves);
    if (w.in.closing->load() && skipped_when_closing(k)) continue;

    w.in.kind_abandonable->store(abandonable(k));
    w.events.save_and_file = k == kind::kSaveAndFile;
    if (k == kind::kCompareAlbums) {
      queue::set_current_job_label("compare albums");
    } else {
      queue::lower_pending();
      queue::set_current_job_label(job_label(k));
    }

    const bool long_one = long_job(k);
    if (long_one) queue::set_long_job_running(true);
    handle(w, job);
    if (long_one) queue::set_long_job_running(false);
  }
}

}  // namespace

bool account_holds_device() {
  if (core::folders::account_hold()) return true;
  auto pref = settings::view_pref("account_hold");
  return pref && pref->is_boolean() && pref->get<bool>();
}

void store_thread_main(StoreThreadInputs inputs) {
  try {
    const auto& storage = inputs.context->storage;
    log_line(fmt::format("store: db {} · models {} · roots {}", path_text(storage.db), path_text(storage.models),
                         roots_text(storage.roots)));
    log_line(keys_log_text(storage.data));
    store_worker_main(std::move(inputs));
  } catch (const std::exception& e) {
    base::report_current_exception();
    log_line(fmt::format("store: the store thread failed: {}", e.what()));
  } catch (...) {
    base::report_current_exception();
    log_line("store: the store thread failed");
  }
}

void store_worker_main(StoreThreadInputs inputs) {
  auto opened = core::store::Store::open(inputs.context->storage.db);
  if (!opened) {
    run_failed_open(inputs, opened.error());
    return;
  }
  queue::set_library_open_failed(false);
  base::startup_mark("store worker: store open");

  read_in_place_switch(*opened);
  StoreWorker w{
      .in = std::move(inputs),
      .store = std::move(*opened),
      .started = base::clock().steady_now(),
      .chart = nullptr,
      .deferred_jobs = {},
      .restamp = {},
      .events = {},
  };
  w.events.event_lock = w.in.event_lock;

  run_startup_steps(w);
  job_loop(w);
}

}  // namespace tolvar::engine

#include "engine/store_jobs.h"

#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/crash_report.h"
#include "base/log.h"
#include "base/paths.h"
#include "engine/galaxy/galaxy_work.h"
#include "engine/plays.h"
#include "engine/refiling.h"
#include "engine/save_tags.h"
#include "engine/store_worker.h"

namespace tolvar::engine {

namespace {

using base::log_line;

struct HookSlot {
  std::mutex lock;
  detail::JobBodyHook hook;
};

HookSlot& hook_slot() {
  static auto* const slot = new HookSlot;
  return *slot;
}

// Runs `body`; a fault is logged and comes back as the text the job ends with.
template <class F>
std::optional<std::string> guarded(F&& body) {
  try {
    body();
    return std::nullopt;
  } catch (const std::exception& e) {
    base::report_current_exception();
    log_line(fmt::format("store: job panicked, carrying on: {}", e.what()));
  } catch (...) {
    base::report_current_exception();
    log_line("store: job panicked, carrying on: ");
  }
  return std::string(kInternalErrorText);
}

void not_yet(const Job& job) {
  log_line(fmt::format("store: the \"{}\" job isn't available yet", job_label(job.kind())));
}

void scan_failed(StoreWorker& w, const std::string& error) {
  w.chart.reset();
  log_line(fmt::format("scan failed: {}", error));
  const bool cancelled = w.in.scan_cancel && w.in.scan_cancel->load();
  w.publish(EngineEvent::ScanEnded{cancelled, 0, error});
}

std::string add_name(const Job::AddFile& job) { return base::path_text(job.path.filename()); }

void add_failed(StoreWorker& w, const Job::AddFile& job, const std::string& error) {
  w.chart.reset();
  w.publish(EngineEvent::AddEnded{add_name(job), false, error});
}

std::int64_t ms_since(std::chrono::steady_clock::time_point since) {
  return std::chrono::floor<std::chrono::milliseconds>(base::clock().steady_now() - since).count();
}

// The start-up galaxy: the saved chart used again, or charted anew.
void build_galaxy(StoreWorker& w) {
  const auto began = base::clock().steady_now();
  auto built = startup_galaxy(w.store);
  log_line(fmt::format("perf: Job::Build build_keep {} ms (+{} ms since the worker started; saved chart reused: {})",
                       ms_since(began), ms_since(w.started), !(built && built->chart)));
  if (!built) {
    w.publish(EngineEvent::Error{fmt::format("galaxy: {}", built.error().chain())});
    return;
  }
  w.publish(std::move(built->event));
  base::startup_mark("store worker: start-up galaxy sent");
  w.chart = std::move(built->chart);
}

// A save, on this thread; a save and file then files the saved songs into
// the Library. A failure note wins: nothing is filed after files weren't
// written.
void save_job(StoreWorker& w, const tags::TagEdit& edit, bool write_files, const Job& job) {
  auto saved = save_tags(w.store, *w.in.context, edit, write_files);
  if (!saved) {
    w.publish(EngineEvent::SaveStatus{true, saved.error().chain()});
    return;
  }
  if (saved->failure_note) {
    w.publish(EngineEvent::SaveStatus{true, *saved->failure_note});
    return;
  }
  if (job.kind() == kind::kSaveAndFile) saved->suffix += file_saved_tracks(w.store, *w.in.context, edit.tracks);
  w.publish(EngineEvent::SaveStatus{false, saved_status_text(*saved, edit.tracks.size())});
}

// The job bodies. Where the work a kind needs isn't there yet, its entry says
// so in the log and answers with the event a failure of that kind sends, so
// that no screen waits for an answer that never comes.
void run_body(StoreWorker& w, Job& job) {
  std::visit(
      [&](auto& data) {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, Job::Scan>) {
          not_yet(job);
          w.publish(EngineEvent::ScanEnded{false, 0, std::string(kNotAvailableYet)});
        } else if constexpr (std::is_same_v<T, Job::AddFile>) {
          not_yet(job);
          add_failed(w, data, std::string(kNotAvailableYet));
        } else if constexpr (std::is_same_v<T, Job::Play>) {
          record_play(w.store, data.play);
        } else if constexpr (std::is_same_v<T, Job::Details>) {
          not_yet(job);
          w.publish(EngineEvent::SaveStatus{true, fmt::format("can't load track details: {}", kNotAvailableYet)});
        } else if constexpr (std::is_same_v<T, Job::Edit> || std::is_same_v<T, Job::SaveAndFile>) {
          save_job(w, data.edit, data.write_files, job);
        } else if constexpr (std::is_same_v<T, Job::Rescan> || std::is_same_v<T, Job::Reprocess>) {
          not_yet(job);
          w.publish(EngineEvent::RunStatus{true, std::string(kNotAvailableYet)});
        } else if constexpr (std::is_same_v<T, Job::FetchNow>) {
          not_yet(job);
          w.publish(EngineEvent::FetchStatus{true, std::string(kNotAvailableYet)});
        } else if constexpr (std::is_same_v<T, Job::CompareAlbums>) {
          if (w.in.closing->load()) return;
          not_yet(job);
        } else if constexpr (std::is_same_v<T, Job::Merge> || std::is_same_v<T, Job::Unmerge>) {
          not_yet(job);
          w.publish(EngineEvent::SaveStatus{true, std::string(kNotAvailableYet)});
        } else if constexpr (std::is_same_v<T, Job::Flush>) {
          data.reply.answer();
        } else if constexpr (std::is_same_v<T, Job::Build>) {
          build_galaxy(w);
        } else if constexpr (std::is_same_v<T, Job::Placed>) {
          place_stars(w.store, w.chart, data.track_ids, true, [&w](EngineEvent e) { w.publish(std::move(e)); });
        } else {
          // Shared tags and re-embedding: the text vectors they update
          // aren't there yet.
          not_yet(job);
        }
      },
      job.data);
}

void body_or_hook(StoreWorker& w, Job& job) {
  if (job.kind() != kind::kFlush) {
    if (auto hook = detail::job_body_hook()) {
      hook(job);
      return;
    }
  }
  run_body(w, job);
}

}  // namespace

void run_store_job(StoreWorker& w, Job& job) {
  if (job.kind() == kind::kScan) {
    if (auto fault = guarded([&] { body_or_hook(w, job); })) scan_failed(w, *fault);
    return;
  }
  if (auto* add = job.get<Job::AddFile>()) {
    // The body may take the job's data; the name is kept for the failure.
    Job::AddFile kept{add->path};
    if (auto fault = guarded([&] { body_or_hook(w, job); })) add_failed(w, kept, *fault);
    return;
  }
  body_or_hook(w, job);
}

namespace detail {

void set_job_body_hook_for_test(JobBodyHook hook) {
  auto& slot = hook_slot();
  std::lock_guard lock(slot.lock);
  slot.hook = std::move(hook);
}

JobBodyHook job_body_hook() {
  auto& slot = hook_slot();
  std::lock_guard lock(slot.lock);
  return slot.hook;
}

}  // namespace detail

}  // namespace tolvar::engine

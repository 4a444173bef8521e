#include "engine/edit_thread.h"

#include <exception>

#include <fmt/format.h>

#include "base/crash_report.h"
#include "base/log.h"
#include "base/paths.h"
#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "engine/events.h"
#include "engine/job_queue.h"
#include "engine/save_tags.h"
#include "engine/store_jobs.h"
#include "engine/store_worker.h"
#include "engine/worker_events.h"

namespace tolvar::engine {

namespace {

using base::log_line;
using core::store::Store;

class EditWorker {
 public:
  EditWorker(std::shared_ptr<const WorkerContext> context, JobSender store, std::shared_ptr<std::mutex> event_lock)
      : context_(std::move(context)), store_sender_(std::move(store)), event_lock_(std::move(event_lock)) {}

  void handle(Job& job) {
    if (auto* play = job.get<Job::Play>()) return run_play(job, *play);
    if (auto* edit = job.get<Job::Edit>()) return run_edit(job, *edit);
    if (auto* flush = job.get<Job::Flush>()) return flush->reply.answer();
    // Not ours: the store thread runs it; dropped when that thread ended.
    store_sender_.send(std::move(job));
  }

 private:
  void publish(EngineEvent event) { publish_locked(*event_lock_, std::move(event)); }

  // The connection, opened on first need; a failed open is tried again by
  // the next job.
  base::Result<Store*> connection() {
    if (!store_) {
      auto opened = Store::open(context_->storage.db);
      if (!opened) return std::unexpected(opened.error());
      store_.emplace(std::move(*opened));
    }
    return &*store_;
  }

  std::string db_text() const { return base::path_text(context_->storage.db); }

  void run_play(Job& job, const Job::Play& play) {
    auto store = connection();
    if (!store) {
      log_line(fmt::format("record_play: can't open {}: {}", db_text(), store.error().chain()));
      return;
    }
    if (auto hook = detail::job_body_hook()) return hook(job);
    record_play(**store, play.play);
  }

  void run_edit(Job& job, const Job::Edit& edit) {
    if (auto refused = edit_refusal(edit)) {
      publish(EngineEvent::SaveStatus{true, std::move(*refused)});
      return;
    }
    auto store = connection();
    if (!store) {
      publish(EngineEvent::SaveStatus{true, fmt::format("can't open {}: {}", db_text(), store.error().chain())});
      return;
    }
    if (auto hook = detail::job_body_hook()) return hook(job);

    auto saved = save_tags(**store, *context_, edit.edit, edit.write_files);
    if (!saved) {
      publish(EngineEvent::SaveStatus{true, saved.error().chain()});
      return;
    }
    const SaveOutcome& out = *saved;
    if (out.changes + out.re_embedded > 0) {
      // The changed texts get new vectors and new places on thread "store".
      queue::raise_pending();
      store_sender_.send(Job::Reembed{edit.edit.tracks});
    }
    if (out.failure_note) {
      publish(EngineEvent::SaveStatus{true, *out.failure_note});
    } else {
      publish(EngineEvent::SaveStatus{false, saved_status_text(out, edit.edit.tracks.size())});
    }
  }

  std::shared_ptr<const WorkerContext> context_;
  JobSender store_sender_;
  std::shared_ptr<std::mutex> event_lock_;
  std::optional<Store> store_;
};

void log_fault(const char* what) { log_line(fmt::format("store-edit: job panicked, carrying on: {}", what)); }

}  // namespace

std::optional<std::string> edit_refusal(const Job::Edit& edit) {
  if (!edit.write_files) return std::nullopt;
  if (core::folders::place_move_running()) return std::string(kFoldersMovingText);
  if (account_holds_device()) return std::string(kAccountHoldText);
  return std::nullopt;
}

void edit_worker_main(std::shared_ptr<const WorkerContext> context, JobReceiver edits, JobSender store,
                      std::shared_ptr<std::mutex> event_lock) {
  try {
    EditWorker worker(std::move(context), std::move(store), std::move(event_lock));
    while (auto job = edits.recv()) {
      // A fault in one job must not end the thread, and with it the process.
      try {
        worker.handle(*job);
      } catch (const std::exception& e) {
        base::report_current_exception();
        log_fault(e.what());
      } catch (...) {
        base::report_current_exception();
        log_fault("");
      }
    }
  } catch (const std::exception& e) {
    base::report_current_exception();
    log_line(fmt::format("store-edit: the edit thread failed: {}", e.what()));
  } catch (...) {
    base::report_current_exception();
    log_line("store-edit: the edit thread failed");
  }
}

}  // namespace tolvar::engine

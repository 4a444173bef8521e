#pragma once
// The job queue and the process-wide flags and counters around it. Any
// thread may queue work with `send_job`; the store threads run it later, one
// job at a time, and answer only through engine events.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/jobs.h"

namespace tolvar::engine {

// Queues the job on its thread's channel; dropped when the engine is not
// started. Never blocks on the store threads.
void send_job(Job job);

// The engine is started and the store thread opened the library.
bool store_is_open();
bool library_open_failed();
// A scan is asked for or running.
bool scan_running();
void set_scan_running(bool on);
// Sets the scan-running flag in one step; false when it was already set.
bool try_begin_scan();
// The same step for work that must not overlap a scan, such as a return of
// songs to the Inbox; the caller clears the flag when it ends.
inline bool try_mark_scan_running() { return try_begin_scan(); }

// The label of the job thread "store" runs; "idle" while it waits.
std::string current_job_label();
// A build, scan, add file, rescan, fetch now or reprocess runs.
bool long_job_running();

// Queued jobs of every kind but plays, edits, album comparisons and flushes.
std::uint64_t pending_jobs();
// `pending_jobs` was above zero as of its last change; set for good at exit.
bool jobs_pending();
// Queued saves and files, merges and un-merges; 0 while the engine is stopped.
std::uint64_t queued_saves();

// The stop flag of the running scan, fetch, album comparison, Rescan or
// Reprocess; the library screen's cancel sets it. Null before the first start.
std::shared_ptr<std::atomic<bool>> scan_cancel();

// The lock of every job that writes or moves music files. A thread that
// already holds it takes nothing more, so a locked job may call another
// locked operation.
class FileWriteHold {
 public:
  FileWriteHold(FileWriteHold&& other) noexcept : took_(std::exchange(other.took_, false)) {}
  FileWriteHold& operator=(FileWriteHold&&) = delete;
  FileWriteHold(const FileWriteHold&) = delete;
  ~FileWriteHold();

 private:
  friend FileWriteHold hold_file_write_lock();
  explicit FileWriteHold(bool took) : took_(took) {}
  bool took_;
};
[[nodiscard]] FileWriteHold hold_file_write_lock();
bool file_write_lock_held();

// Set while a scan, Rescan or Reprocess runs the pipeline over songs; the
// background listen pass leaves the library alone meanwhile.
bool pipeline_busy();
void set_pipeline_busy(bool on);

// File moves in progress; the exit waits until none is left.
void file_move_begins();
void file_move_ends();
std::uint64_t file_moves_under_way();

// How the library check at the store worker's start went, for the sync
// diagnostics screen.
std::string library_check_status();

// ---- for the engine and its store threads

// Lowers a counter by one, never below zero; the new value.
std::uint64_t lower_saturating(std::atomic<std::uint64_t>& counter);

namespace queue {
// Fills the process-wide slot: the engine counts as started from here on.
void install(JobSender store, JobSender edit, std::shared_ptr<std::atomic<std::uint64_t>> queued_saves,
             std::shared_ptr<std::atomic<bool>> scan_cancel);
// Empties the slot (the engine counts as stopped) and drops the senders.
void clear();
// Counts one more pending job, for jobs sent past `send_job`.
void raise_pending();
// Counts one pending job as taken and updates `jobs_pending`.
void lower_pending();
void set_jobs_pending(bool on);
void set_library_open_failed(bool on);
void set_long_job_running(bool on);
// `label` must be a static text.
void set_current_job_label(const char* label);
void set_library_check_status(std::string text);
}  // namespace queue

namespace detail {
// Tests only: zero counters and clear flags left by an earlier test.
void reset_queue_state_for_test();
}  // namespace detail

}  // namespace tolvar::engine

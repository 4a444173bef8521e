#include "engine/job_queue.h"

#include <mutex>
#include <optional>

namespace tolvar::engine {

namespace {

struct QueueState {
  // The sender lock: the sending sides and the place of `queued_saves`.
  std::mutex sender_lock;
  std::optional<JobSender> store;
  std::optional<JobSender> edit;
  std::shared_ptr<std::atomic<std::uint64_t>> queued_saves;

  std::atomic<std::uint64_t> pending_jobs{0};
  std::atomic<bool> jobs_pending{false};
  std::atomic<bool> library_open_failed{false};
  std::atomic<bool> scan_running{false};
  std::atomic<bool> long_job_running{false};
  std::atomic<bool> pipeline_busy{false};

  std::mutex label_lock;
  const char* label = "idle";

  std::mutex cancel_lock;
  std::shared_ptr<std::atomic<bool>> scan_cancel;

  std::mutex file_write_lock;
  std::atomic<std::uint64_t> file_moves{0};

  std::mutex check_lock;
  std::string check_status;
};

// Never destroyed: a store thread left running at exit still reaches it
// while the process's static objects are torn down.
QueueState& state() {
  static QueueState* const s = new QueueState;
  return *s;
}

thread_local bool t_holds_file_write_lock = false;

}  // namespace

std::uint64_t lower_saturating(std::atomic<std::uint64_t>& counter) {
  std::uint64_t value = counter.load();
  while (value > 0 && !counter.compare_exchange_weak(value, value - 1)) {
  }
  return value > 0 ? value - 1 : 0;
}

void send_job(Job job) {
  auto& s = state();
  std::lock_guard lock(s.sender_lock);
  if (!s.store) return;
  const std::uint8_t k = job.kind();
  if (counts_as_pending(k)) {
    s.pending_jobs.fetch_add(1);
    s.jobs_pending.store(true);
  }
  if (runs_on_edit_thread(k)) {
    s.edit->send(std::move(job));
    return;
  }
  if (counts_as_save(k)) s.queued_saves->fetch_add(1);
  s.store->send(std::move(job));
}

bool store_is_open() {
  auto& s = state();
  std::lock_guard lock(s.sender_lock);
  return s.store.has_value() && !s.library_open_failed.load();
}

bool library_open_failed() { return state().library_open_failed.load(); }
bool scan_running() { return state().scan_running.load(); }
void set_scan_running(bool on) { state().scan_running.store(on); }
bool try_begin_scan() {
  bool was = false;
  return state().scan_running.compare_exchange_strong(was, true);
}

std::string current_job_label() {
  auto& s = state();
  std::lock_guard lock(s.label_lock);
  return s.label;
}

bool long_job_running() { return state().long_job_running.load(); }

bool pipeline_busy() { return state().pipeline_busy.load(); }
void set_pipeline_busy(bool on) { state().pipeline_busy.store(on); }
std::uint64_t pending_jobs() { return state().pending_jobs.load(); }
bool jobs_pending() { return state().jobs_pending.load(); }

std::uint64_t queued_saves() {
  auto& s = state();
  std::lock_guard lock(s.sender_lock);
  return s.queued_saves ? s.queued_saves->load() : 0;
}

std::shared_ptr<std::atomic<bool>> scan_cancel() {
  auto& s = state();
  std::lock_guard lock(s.cancel_lock);
  return s.scan_cancel;
}

FileWriteHold hold_file_write_lock() {
  if (t_holds_file_write_lock) return FileWriteHold(false);
  state().file_write_lock.lock();
  t_holds_file_write_lock = true;
  return FileWriteHold(true);
}

FileWriteHold::~FileWriteHold() {
  if (!took_) return;
  t_holds_file_write_lock = false;
  state().file_write_lock.unlock();
}

bool file_write_lock_held() { return t_holds_file_write_lock; }

void file_move_begins() { state().file_moves.fetch_add(1); }
void file_move_ends() { lower_saturating(state().file_moves); }
std::uint64_t file_moves_under_way() { return state().file_moves.load(); }

std::string library_check_status() {
  auto& s = state();
  std::lock_guard lock(s.check_lock);
  return s.check_status;
}

namespace queue {

void install(JobSender store, JobSender edit, std::shared_ptr<std::atomic<std::uint64_t>> queued_saves,
             std::shared_ptr<std::atomic<bool>> scan_cancel) {
  auto& s = state();
  {
    std::lock_guard lock(s.sender_lock);
    s.store = std::move(store);
    s.edit = std::move(edit);
    s.queued_saves = std::move(queued_saves);
  }
  std::lock_guard lock(s.cancel_lock);
  s.scan_cancel = std::move(scan_cancel);
}

void clear() {
  auto& s = state();
  std::lock_guard lock(s.sender_lock);
  s.store.reset();
  s.edit.reset();
  s.queued_saves.reset();
}

void raise_pending() {
  auto& s = state();
  s.pending_jobs.fetch_add(1);
  s.jobs_pending.store(true);
}

void lower_pending() {
  auto& s = state();
  s.jobs_pending.store(lower_saturating(s.pending_jobs) > 0);
}

void set_jobs_pending(bool on) { state().jobs_pending.store(on); }
void set_library_open_failed(bool on) { state().library_open_failed.store(on); }
void set_long_job_running(bool on) { state().long_job_running.store(on); }

void set_current_job_label(const char* label) {
  auto& s = state();
  std::lock_guard lock(s.label_lock);
  s.label = label;
}

void set_library_check_status(std::string text) {
  auto& s = state();
  std::lock_guard lock(s.check_lock);
  s.check_status = std::move(text);
}

}  // namespace queue

namespace detail {

void reset_queue_state_for_test() {
  auto& s = state();
  s.pending_jobs.store(0);
  s.jobs_pending.store(false);
  s.library_open_failed.store(false);
  s.scan_running.store(false);
  s.long_job_running.store(false);
  s.pipeline_busy.store(false);
  s.file_moves.store(0);
  queue::set_current_job_label("idle");
  queue::set_library_check_status("");
}

}  // namespace detail

}  // namespace tolvar::engine

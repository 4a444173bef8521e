#include "engine/playcount_writer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread.h"
#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "meta/organize/play_counts.h"

namespace tolvar::engine {

using base::Result;
using core::store::Store;

namespace {

constexpr std::chrono::seconds kFirstWait{30};
constexpr std::int64_t kBatch = 25;

std::atomic<bool> g_running{false};
std::mutex g_slot_lock;

std::jthread& slot() {
  // Destroyed at exit: the thread is asked to stop and joined.
  static std::jthread thread;
  return thread;
}

void run_writer(std::stop_token stop, std::filesystem::path database, std::optional<std::int64_t> leave_out,
                std::chrono::steady_clock::time_point start_at) {
  struct ClearFlag {
    ~ClearFlag() { g_running.store(false); }
  } clear;
  if (!base::wait_on_clock(stop, start_at)) return;
  auto store = Store::open(database);
  if (!store) {
    base::log_line(fmt::format("play counts into files: {}", store.error().chain()));
    return;
  }
  meta::organize::PassCounts total;
  while (!stop.stop_requested()) {
    auto pass = meta::organize::write_play_counts(*store, base::clock().unix_seconds(), kBatch, leave_out);
    if (!pass) {
      base::log_line(fmt::format("play counts into files: {}", pass.error().chain()));
      return;
    }
    const auto* counts = std::get_if<meta::organize::PassCounts>(&*pass);
    if (counts == nullptr) break;
    total.written += counts->written;
    total.unchanged += counts->unchanged;
    total.failed += counts->failed;
    if (counts->written + counts->unchanged == 0) break;
  }
  base::log_line(fmt::format("play counts into files: {} written, {} unchanged, {} failed", total.written,
                             total.unchanged, total.failed));
}

}  // namespace

Result<std::int64_t> playcount_want(Store& store, std::int64_t track_id) {
  TRY(store.db().execute_batch(meta::organize::kPlaycountTable));
  const auto duration = TRY(store.db().query_optional<std::optional<double>>(
      "SELECT duration_s FROM tracks WHERE id = ?1", track_id));
  const double length = duration && *duration && **duration > 0 ? **duration : 0.0;
  const double enough = length > 0 ? std::min(30.0, length / 2) : 60.0;
  const auto plays = TRY(store.db().query_one<std::int64_t>(
      "SELECT count(*) FROM plays WHERE track_id = ?1 AND seconds >= ?2", track_id, enough));
  const auto lastfm = TRY(meta::organize::lastfm_user_playcount(store, track_id));
  const std::int64_t want =
      std::max<std::int64_t>(plays, lastfm ? static_cast<std::int64_t>(std::min<std::uint64_t>(*lastfm, INT64_MAX)) : 0);
  TRY(store.db().execute(
      "INSERT INTO playcount_file (track_id, want) VALUES (?1, ?2) ON CONFLICT(track_id) DO UPDATE SET want = ?2",
      track_id, want));
  return want;
}

Result<void> playcount_forget(Store& store, std::int64_t track_id) {
  TRY(store.db().execute_batch(meta::organize::kPlaycountTable));
  TRY(store.db().execute("DELETE FROM playcount_file WHERE track_id = ?1 AND written IS NULL", track_id));
  TRY(store.db().execute("UPDATE playcount_file SET want = written WHERE track_id = ?1", track_id));
  return {};
}

Result<std::string_view> playcount_request(Store& store, const std::filesystem::path& database, std::int64_t track_id,
                                           bool allowed) {
  if (!core::folders::write_into_files() || core::folders::hands_off()) return std::string_view("off");
  if (!allowed) return std::string_view("not_allowed");
  TRY(playcount_want(store, track_id));
  start_playcount_writer(database);
  return std::string_view("queued");
}

bool start_playcount_writer(const std::filesystem::path& database, std::optional<std::int64_t> leave_out) {
  std::lock_guard lock(g_slot_lock);
  if (g_running.exchange(true)) return false;
  // A writer that ended by itself is joined before its slot is reused.
  if (slot().joinable()) slot().join();
  // The 30 s count from the request, not from when the thread gets going.
  slot() = base::spawn_named("playcount-writer", run_writer, database, leave_out,
                             base::clock().steady_now() + kFirstWait);
  return true;
}

void stop_playcount_writer() {
  std::lock_guard lock(g_slot_lock);
  if (!slot().joinable()) return;
  slot().request_stop();
  slot().join();
}

void join_playcount_writer() {
  std::lock_guard lock(g_slot_lock);
  if (slot().joinable()) slot().join();
}

}  // namespace tolvar::engine

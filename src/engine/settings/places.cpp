#include "engine/settings/places.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/desktop_dirs.h"
#include "base/file_meta.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/thread.h"
#include "core/folders/folder_state.h"
#include "core/settings/relocate.h"
#include "core/settings/view_prefs.h"
#include "core/store/store.h"
#include "engine/job_queue.h"
#include "engine/scan_requests.h"
#include "engine/settings/music_folders.h"
#include "engine/settings/start_steps.h"
#include "sync/transfer/transfer_roots.h"

namespace tolvar::engine::settings {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

struct EnginePaths {
  std::mutex lock;
  std::optional<fs::path> store_path;
  std::optional<fs::path> inbox;
  std::vector<fs::path> roots;
};
// Never destroyed: detached threads may read it while the process exits.
EnginePaths& engine_paths() {
  static auto* const paths = new EnginePaths;
  return *paths;
}

std::shared_mutex g_places_lock;
std::optional<std::pair<fs::path, fs::path>> g_places;

std::mutex g_delay_lock;
ScanDelay g_delay;

bool same_folder(const fs::path& a, const fs::path& b) {
  return core::settings::same_path_text(a, b) && core::settings::same_path_text(b, a);
}

bool is_disc_folder(const std::string& name) {
  if (!base::is_valid_utf8(name)) return false;
  const auto lowered = base::to_lower_full(base::trim_white_space(name));
  std::string_view rest = lowered;
  bool prefixed = false;
  for (std::string_view p : {"disc", "disk", "cd"}) {
    if (rest.starts_with(p)) {
      rest.remove_prefix(p.size());
      prefixed = true;
      break;
    }
  }
  if (!prefixed || rest.empty() || std::string_view(" -._").find(rest.front()) == std::string_view::npos) return false;
  rest.remove_prefix(1);
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

base::Result<fs::path> data_dir_required() {
  if (auto data = core::settings::data_dir()) return *data;
  return base::fail("no data dir");
}

std::optional<fs::path> store_path() {
  auto& p = engine_paths();
  std::optional<fs::path> path;
  {
    std::lock_guard lock(p.lock);
    path = p.store_path;
  }
  if (!path || !base::read_file_meta(*path)) return std::nullopt;
  return path;
}

void set_store_path(std::optional<fs::path> path) {
  auto& p = engine_paths();
  std::lock_guard lock(p.lock);
  p.store_path = std::move(path);
}

void set_engine_roots(std::optional<fs::path> inbox, std::vector<fs::path> roots) {
  {
    auto& p = engine_paths();
    std::lock_guard lock(p.lock);
    p.inbox = std::move(inbox);
    p.roots = std::move(roots);
  }
  rewatch();
}

std::optional<fs::path> engine_inbox() {
  auto& p = engine_paths();
  std::lock_guard lock(p.lock);
  return p.inbox;
}

std::vector<fs::path> engine_roots() {
  auto& p = engine_paths();
  std::lock_guard lock(p.lock);
  return p.roots;
}

MusicRoots music_roots(const fs::path& first, const fs::path& second) {
  MusicRoots out{first, second, {first, second}};
  for (auto& f : music_folders()) out.roots.push_back(std::move(f));
  return out;
}

base::Result<void> swap_places(const fs::path& inbox, const fs::path& library, Paths settings) {
  settings.inbox = inbox;
  return set_settings_library(settings, library);
}

std::vector<fs::path> place_roots(const fs::path& folder, bool library) {
  std::vector<fs::path> roots{folder};
  if (auto move = core::settings::read_pending_move(); move && move->place == library) {
    for (const auto& f : {move->from, move->to}) {
      if (std::none_of(roots.begin(), roots.end(), [&](const fs::path& r) { return same_folder(r, f); })) {
        roots.push_back(f);
      }
    }
  }
  return roots;
}

void set_engine_places(const fs::path& inbox, const fs::path& library, const std::optional<fs::path>& extra) {
  auto inbox_roots = place_roots(inbox, false);
  if (extra && std::none_of(inbox_roots.begin(), inbox_roots.end(),
                            [&](const fs::path& r) { return r.lexically_normal() == extra->lexically_normal(); })) {
    inbox_roots.push_back(*extra);
  }
  sync::transfer::set_transfer_roots(inbox_roots);
  std::vector<std::string> excluded;
  for (const auto& r : place_roots(library, true)) excluded.push_back(base::path_text(r));
  core::folders::set_excluded_roots(std::move(excluded));
  std::unique_lock lock(g_places_lock);
  g_places = std::pair{inbox, library};
}

std::optional<std::pair<fs::path, fs::path>> engine_places() {
  std::shared_lock lock(g_places_lock);
  return g_places;
}

std::uint64_t count_albums(const std::vector<std::string>& paths) {
  static const std::set<std::string> kAudio = {"flac", "aiff", "alac", "mp3", "m4a", "aac",
                                               "ogg",  "oga",  "wav",  "aif", "mp4"};
  std::set<std::string> albums;
  for (const auto& text : paths) {
    const fs::path p(text);
    auto ext = p.extension().string();
    if (ext.empty() || !base::is_valid_utf8(ext)) continue;
    if (!kAudio.contains(base::to_lower_full(ext.substr(1)))) continue;
    fs::path folder = p.parent_path();
    if (is_disc_folder(folder.filename().string())) folder = folder.parent_path();
    albums.insert(base::to_lower_full(base::path_text(folder)));
  }
  return albums.size();
}

std::uint64_t albums_under_folder(const fs::path& folder, const std::vector<fs::path>& nested) {
  const auto db = store_path();
  if (!db) return 0;
  auto store = core::store::Store::open(*db);
  if (!store) return 0;
  auto st = store->db().prepare("SELECT path FROM tracks WHERE path IS NOT NULL AND path != ''");
  if (!st) return 0;
  std::vector<std::string> rows;
  for (;;) {
    auto more = st->step();
    if (!more) return 0;
    if (!*more) break;
    rows.push_back(st->text(0));
  }
  std::vector<std::string> kept;
  for (auto& p : rows) {
    if (!core::settings::same_path_text(p, folder)) continue;
    if (std::any_of(nested.begin(), nested.end(), [&](const fs::path& n) { return core::settings::same_path_text(p, n); }))
      continue;
    kept.push_back(std::move(p));
  }
  return count_albums(kept);
}

bool pending_move_blocks(bool asked_move, bool library, const fs::path& folder,
                         const core::settings::PendingMove& record) {
  const auto& target = record.back ? record.from : record.to;
  return !(asked_move && record.place == library && same_folder(folder, target));
}

void set_scan_on_start() { core::settings::set_view_pref("scan_on_start", json(true)); }

bool take_scan_on_start() {
  const auto v = core::settings::view_pref("scan_on_start");
  if (!v || !v->is_boolean() || !v->get<bool>()) return false;
  core::settings::set_view_pref("scan_on_start", json());
  return true;
}

void set_scan_delay_for_tests(ScanDelay delay) {
  std::lock_guard lock(g_delay_lock);
  g_delay = std::move(delay);
}

bool start_scan_at_start() {
  std::string reason;
  if (take_scan_on_start()) {
    reason = "settings: scanning the newly linked folder";
  } else {
    const auto watch = core::settings::view_pref("watch_folders");
    if (watch && watch->is_boolean() && !watch->get<bool>()) return false;
    reason = "watch: scanning for music added while closed";
  }
  ScanDelay delay;
  {
    std::lock_guard lock(g_delay_lock);
    delay = g_delay;
  }
  try {
    auto thread = base::spawn_named("tolvar-scan-on-start", [reason = std::move(reason), delay = std::move(delay)] {
      try {
        constexpr std::chrono::milliseconds kWait{2000};
        if (delay) {
          delay(kWait);
        } else {
          std::this_thread::sleep_for(kWait);
        }
        bool moving = core::folders::place_move_running();
        {
          auto& move = folder_move_state();
          std::lock_guard lock(move.lock);
          moving = moving || move.running;
        }
        if (moving || library_open_failed() || !store_is_open() || scan_running()) return;
        base::log_line(reason);
        (void)request_scan();
      } catch (...) {
        // A detached thread must never take the process down; the next scan covers it.
      }
    });
    thread.detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

namespace detail {
void reset_places_for_tests() {
  {
    auto& p = engine_paths();
    std::lock_guard lock(p.lock);
    p.store_path.reset();
    p.inbox.reset();
    p.roots.clear();
  }
  std::unique_lock lock(g_places_lock);
  g_places.reset();
}
}  // namespace detail

}  // namespace tolvar::engine::settings

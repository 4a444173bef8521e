#include "engine/settings/folder_watch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/thread.h"
#include "core/folders/folder_state.h"
#include "engine/scan_requests.h"
#include "meta/organize/organized_paths.h"
#include "meta/organize/side_files.h"
#include "platform/inotify/watcher.h"

namespace tolvar::engine::settings {

namespace fs = std::filesystem;

namespace {

constexpr auto kPass = std::chrono::milliseconds(250);

fs::path duplicates_of(const fs::path& folder) { return folder / "Duplicates"; }

bool is_folder_no_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

void enter(PendingMap& pending, const fs::path& path, std::chrono::steady_clock::time_point now) {
  pending[path] = PendingFile{file_snapshot(path), now};
}

}  // namespace

namespace {

// The name tests of an audio file, without the protected-folder one.
bool audio_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  if (meta::organize::has_temp_marker(name)) return false;
  return meta::organize::is_audio_file(fs::path(name));
}

// Component by component, as std::filesystem::path compares, but on the
// bytes: the separator sorts before every other byte.
bool path_text_less(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const auto x = a[i] == '/' ? 0 : static_cast<unsigned char>(a[i]);
    const auto y = b[i] == '/' ? 0 : static_cast<unsigned char>(b[i]);
    return x < y;
  }
  return a.size() < b.size();
}

}  // namespace

bool is_audio_file(const fs::path& path) {
  const fs::path name = path.filename();
  if (!audio_name(name.native())) return false;
  return !core::folders::in_protected_folder(path);
}

std::vector<fs::path> list_audio_files(const fs::path& folder) {
  std::vector<fs::path> found;
  // Read once: listing a large library tests every file against it.
  const auto protected_list = core::folders::protected_folders();
  auto is_protected = [&](const std::string& path) {
    for (const auto& p : protected_list) {
      if (base::path_within(path, p)) return true;
    }
    return false;
  };
  if (is_protected(folder.native())) return found;
  const std::string duplicates = duplicates_of(folder).native();
  std::vector<std::string> kept;
  std::vector<std::string> stack{folder.native()};
  while (!stack.empty()) {
    std::string current = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(current.c_str());
    if (!dir) continue;
    if (!current.empty() && current.back() != '/') current += '/';
    while (const dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      std::string path = current + name;
      // The listing's own kind: links are neither followed nor kept.
      unsigned char kind = entry->d_type;
      if (kind == DT_UNKNOWN) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        kind = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (kind == DT_DIR) {
        if (path != duplicates && !is_protected(path)) stack.push_back(std::move(path));
      } else if (kind == DT_REG && audio_name(name) && !is_protected(path)) {
        kept.push_back(std::move(path));
      }
    }
    ::closedir(dir);
  }
  std::sort(kept.begin(), kept.end(), path_text_less);
  found.reserve(kept.size());
  for (auto& path : kept) found.emplace_back(std::move(path));
  return found;
}

std::optional<FileSnapshot> file_snapshot(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileSnapshot{static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::vector<fs::path> take_settled(PendingMap& pending, std::chrono::nanoseconds settle,
                                   std::chrono::steady_clock::time_point now) {
  std::vector<fs::path> settled;
  for (auto it = pending.begin(); it != pending.end();) {
    auto snapshot = file_snapshot(it->first);
    if (!snapshot) {
      it = pending.erase(it);
      continue;
    }
    PendingFile& entry = it->second;
    if (!entry.snapshot || *entry.snapshot != *snapshot) {
      entry.snapshot = snapshot;
      entry.last_change = now;
      ++it;
      continue;
    }
    if (now - entry.last_change < settle || !file_snapshot(it->first)) {
      ++it;
      continue;
    }
    settled.push_back(it->first);
    it = pending.erase(it);
  }
  return settled;  // the map's order is the paths' order
}

struct FolderWatch::Parts {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<platform::inotify::Watcher> watcher;
  std::jthread thread;
};

FolderWatch::FolderWatch(std::unique_ptr<Parts> parts, std::shared_ptr<base::Channel<fs::path>> settled)
    : parts_(std::move(parts)), settled_(std::move(settled)) {}

void FolderWatch::stop() { parts_->stop->store(true); }

FolderWatch::~FolderWatch() {
  stop();
  // The watcher holds the event channel's only sender: dropping it closes
  // the channel, which ends the thread at its next wait.
  parts_->watcher.reset();
  if (parts_->thread.joinable()) parts_->thread.join();
}

namespace {

void watch_thread(fs::path folder, std::chrono::nanoseconds settle, std::shared_ptr<base::Channel<fs::path>> events,
                  base::Sender<fs::path> settled, std::shared_ptr<std::atomic<bool>> stop) {
  const fs::path duplicates = duplicates_of(folder);
  PendingMap pending;
  {
    const auto now = base::clock().steady_now();
    for (auto& path : list_audio_files(folder)) enter(pending, path, now);
  }
  while (!stop->load()) {
    auto first = events->wait_for(kPass);
    if (first.closed) return;
    const auto now = base::clock().steady_now();
    for (auto path = std::move(first.value); path; path = events->try_recv()) {
      if (base::path_inside(*path, duplicates)) continue;
      if (is_folder_no_link(*path)) {
        for (auto& file : list_audio_files(*path)) enter(pending, file, now);
      } else if (is_audio_file(*path)) {
        enter(pending, *path, now);
      }
    }
    for (auto& path : take_settled(pending, settle, now)) {
      if (!settled.send(std::move(path))) return;
    }
  }
}

}  // namespace

base::Result<std::unique_ptr<FolderWatch>> start_folder_watch(const fs::path& folder, std::chrono::nanoseconds settle) {
  auto events = std::make_shared<base::Channel<fs::path>>();
  auto settled = std::make_shared<base::Channel<fs::path>>();
  auto parts = std::make_unique<FolderWatch::Parts>();
  const fs::path duplicates = duplicates_of(folder);
  base::Sender<fs::path> event_sender(events);
  platform::inotify::WatchOptions options{
      .skip_folder = [duplicates](const fs::path& p) { return p == duplicates || core::folders::in_protected_folder(p); },
      .on_notice = [event_sender](const platform::inotify::Notice& n) { event_sender.send(n.path); },
  };
  auto watcher = platform::inotify::Watcher::start(folder, std::move(options));
  if (!watcher) return std::unexpected(watcher.error());
  parts->watcher = std::move(*watcher);
  try {
    parts->thread = base::spawn_named("folder-watch", watch_thread, folder, settle, events,
                                      base::Sender<fs::path>(settled), parts->stop);
  } catch (const std::system_error& e) {
    return std::unexpected(base::Error(fmt::format("no thread for the watch: {}", e.what())));
  }
  return std::make_unique<FolderWatch>(std::move(parts), std::move(settled));
}

WatchBaseline watch_baseline(const fs::path& folder) {
  WatchBaseline baseline;
  for (auto& path : list_audio_files(folder)) {
    if (auto snapshot = file_snapshot(path)) baseline.emplace(path, *snapshot);
  }
  return baseline;
}

bool forward_settled(WatchBaseline& baseline, const fs::path& path) {
  auto it = baseline.find(path);
  if (it == baseline.end()) return true;
  const bool unchanged = file_snapshot(path) == it->second;
  baseline.erase(it);
  return !unchanged;
}

class FolderForward {
 public:
  std::unique_ptr<FolderWatch> watch;
  std::jthread thread;
  ~FolderForward() {
    watch.reset();  // closes the settled channel, which ends the thread
    if (thread.joinable()) thread.join();
  }
};

base::Result<std::shared_ptr<FolderForward>> start_folder_forward(const fs::path& folder,
                                                                  std::chrono::nanoseconds settle,
                                                                  base::Sender<std::string> to) {
  // Taken before the watch starts: a file arriving in between is new.
  WatchBaseline baseline = watch_baseline(folder);
  auto forward = std::make_shared<FolderForward>();
  auto watch = start_folder_watch(folder, settle);
  if (!watch) return std::unexpected(watch.error());
  forward->watch = std::move(*watch);
  base::Channel<fs::path>* settled = &forward->watch->settled();
  try {
    forward->thread = base::spawn_named("watch-forward", [settled, to, baseline = std::move(baseline)]() mutable {
      while (auto path = settled->recv()) {
        if (forward_settled(baseline, *path)) to.send(path->string());
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(base::Error(fmt::format("no thread for the watch: {}", e.what())));
  }
  return forward;
}

namespace {

struct WatchSet {
  std::mutex lock;
  std::optional<base::Sender<std::string>> sender;
  std::jthread trigger_thread;
  std::map<fs::path, std::shared_ptr<FolderForward>> forwards;
};
WatchSet& watch_set() {
  static auto* const set = new WatchSet;
  return *set;
}

}  // namespace

void set_folder_watches(const std::vector<fs::path>& folders) {
  auto& set = watch_set();
  std::map<fs::path, std::shared_ptr<FolderForward>> dropped;
  std::lock_guard lock(set.lock);
  if (!set.sender) {
    auto channel = std::make_shared<base::Channel<std::string>>();
    set.sender.emplace(channel);
    set.trigger_thread = base::spawn_named("watch", [channel] {
      watch_thread_body(*channel, default_watch_trigger_hooks());
    });
  }
  std::map<fs::path, std::shared_ptr<FolderForward>> kept;
  for (const auto& folder : folders) {
    if (folder.empty() || kept.contains(folder)) continue;
    if (auto running = set.forwards.find(folder); running != set.forwards.end()) {
      kept.emplace(folder, std::move(running->second));
      continue;
    }
    auto forward = start_folder_forward(folder, kWatchSettle, *set.sender);
    if (!forward) {
      base::log_line(fmt::format("watch {}: {}", folder.string(), forward.error().text()));
      continue;
    }
    kept.emplace(folder, std::move(*forward));
  }
  dropped.swap(set.forwards);
  set.forwards = std::move(kept);
}

void stop_folder_watches() {
  auto& set = watch_set();
  std::map<fs::path, std::shared_ptr<FolderForward>> dropped;
  std::lock_guard lock(set.lock);
  dropped.swap(set.forwards);
  set.sender.reset();  // the last sender: the watch channel closes
  // Not waited for: a trigger may be waiting out a running scan. The
  // thread holds nothing but the channel and ends at its next look.
  if (set.trigger_thread.joinable()) set.trigger_thread.detach();
}

void watch_inbox(WatchState& state) {
  fs::path inbox;
  {
    std::lock_guard lock(state.lock);
    if (state.paths) inbox = state.paths->inbox;
  }
  if (inbox.empty()) return;
  set_folder_watches({inbox});
}

std::vector<fs::path> watched_folders() {
  auto& set = watch_set();
  std::lock_guard lock(set.lock);
  std::vector<fs::path> out;
  for (const auto& [folder, _] : set.forwards) out.push_back(folder);
  return out;
}

}  // namespace tolvar::engine::settings

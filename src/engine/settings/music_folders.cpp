#include "engine/settings/music_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/folders/folder_state.h"
#include "core/folders/volumes.h"
#include "core/settings/view_prefs.h"
#include "core/store/store.h"
#include "engine/inbox/unslate_count.h"
#include "engine/job_queue.h"
#include "engine/jobs.h"
#include "engine/settings/places.h"
#include "engine/text_reembed.h"
#include "engine/scan_requests.h"
#include "engine/settings/folder_watch.h"

namespace tolvar::engine::settings {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::string_view kNotListed = "That folder isn't in the list any more.";

// Folders found to hold a protected folder, for the life of the process.
std::mutex g_holders_lock;
std::vector<fs::path> g_holders;

struct WatchList {
  std::mutex lock;
};
WatchList& watch_list() {
  static auto* const w = new WatchList;
  return *w;
}

bool audio_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  static const std::set<std::string> kAudio = {"mp3", "m4a", "aac", "ogg",  "oga", "wav",
                                               "aif", "mp4", "flac", "aiff", "alac"};
  return kAudio.contains(base::ascii_lower(name.substr(dot + 1)));
}

// Component by component, exact text: `inner` is `folder` or lies inside it.
bool starts_with_folder(const fs::path& inner, const fs::path& folder) { return base::path_inside(inner, folder); }

std::string track_count_text(std::size_t n) { return fmt::format("{} track{}", n, n == 1 ? "" : "s"); }

}  // namespace

std::vector<fs::path> music_folders() {
  std::vector<fs::path> out;
  const auto value = core::settings::view_pref("music_folders");
  if (!value || !value->is_array()) return out;
  for (const auto& f : *value)
    if (f.is_string() && !core::folders::in_protected_folder(f.get<std::string>())) out.emplace_back(f.get<std::string>());
  return out;
}

base::Result<void> save_music_folders(const std::vector<fs::path>& folders) {
  json array = json::array();
  for (const auto& f : folders) array.push_back(base::path_text(f));
  return core::settings::set_view_pref_checked("music_folders", std::move(array));
}

FolderSurvey survey_folder(const fs::path& folder, std::chrono::nanoseconds budget, bool stop_at_protected) {
  const auto remember = [&] {
    std::lock_guard lock(g_holders_lock);
    if (std::none_of(g_holders.begin(), g_holders.end(),
                     [&](const fs::path& h) { return h.lexically_normal() == folder.lexically_normal(); })) {
      g_holders.push_back(folder);
    }
  };
  bool known = core::folders::overlaps_protected_folder(folder);
  if (!known) {
    std::lock_guard lock(g_holders_lock);
    known = std::any_of(g_holders.begin(), g_holders.end(),
                        [&](const fs::path& h) { return h.lexically_normal() == folder.lexically_normal(); });
  }
  if (known) {
    remember();
    return {0, false, true};
  }
  FolderSurvey out;
  const auto began = base::clock().steady_now();
  std::vector<fs::path> stack{folder};
  while (!stack.empty() && !(out.holds_protected && stop_at_protected)) {
    const fs::path dir_path = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(dir_path.c_str());
    if (!dir) continue;
    while (const dirent* e = ::readdir(dir)) {
      if (base::clock().steady_now() - began > budget) {
        out.cut_short = true;
        break;
      }
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
      }
      if (type == DT_REG) {
        if (audio_extension(name)) ++out.audio_files;
      } else if (type == DT_DIR) {
        fs::path sub = dir_path / name;
        if (core::folders::in_protected_folder(sub)) {
          out.holds_protected = true;
          if (stop_at_protected) break;
        } else {
          stack.push_back(std::move(sub));
        }
      }
    }
    ::closedir(dir);
    if (out.cut_short) break;
  }
  if (out.holds_protected) remember();
  return out;
}

std::optional<std::string> check_music_folder(const fs::path& folder, const std::vector<fs::path>& existing) {
  if (survey_folder(folder, std::chrono::seconds(1), true).holds_protected) {
    return "Not added: it is, or holds, a folder Tolvar stays out of (Settings → Folders Tolvar stays out of).";
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fmt::format("Not added: {} isn't a folder.", base::path_text(folder));
  for (const auto& e : existing) {
    if (starts_with_folder(folder, e)) {
      return fmt::format("Already scanned: {} is inside {}.", base::path_text(folder), base::path_text(e));
    }
  }
  for (const auto& e : existing) {
    if (starts_with_folder(e, folder)) {
      return fmt::format("Not added: {} holds {}, which Tolvar already manages. Pick a folder beside it.",
                         base::path_text(folder), base::path_text(e));
    }
  }
  return std::nullopt;
}

std::string add_music_folder(const fs::path& folder) {
  auto folders = music_folders();
  auto existing = engine_roots();
  existing.insert(existing.end(), folders.begin(), folders.end());
  if (auto refused = check_music_folder(folder, existing)) {
    base::log_line(fmt::format("settings: music folder {} refused: {}", base::path_text(folder), *refused));
    return *refused;
  }
  folders.push_back(folder);
  (void)save_music_folders(folders);
  base::log_line(fmt::format("settings: music folder added {}", base::path_text(folder)));
  rewatch();
  return "Added. It's scanned with the next scan.";
}

base::Result<std::string> ask_remove_music_folder(const std::string& folder) {
  const auto folders = music_folders();
  if (std::none_of(folders.begin(), folders.end(), [&](const fs::path& f) { return f.native() == folder; })) {
    return base::fail(std::string(kNotListed));
  }
  const auto count = core::folders::songs_under_folder(store_path(), folder);
  return fmt::format("Stops scanning this folder and removes its {} from Tolvar. The files stay where they are.",
                     track_count_text(count));
}

base::Result<std::string> remove_music_folder(SettingsScreenState& state, const std::string& folder_text) {
  auto folders = music_folders();
  if (std::none_of(folders.begin(), folders.end(), [&](const fs::path& f) { return f.native() == folder_text; })) {
    return base::fail(std::string(kNotListed));
  }
  const auto answer = [&](std::string text) {
    std::lock_guard lock(state.lock);
    state.folders_note = text;
    return text;
  };
  if (scan_running()) return answer("A scan is running. Remove the folder once it finishes.");
  const fs::path folder(folder_text);
  std::erase_if(folders, [&](const fs::path& f) { return f.lexically_normal() == folder.lexically_normal(); });
  (void)save_music_folders(folders);
  rewatch();
  base::log_line(fmt::format("settings: music folder removed {}", folder_text));

  const auto db = store_path();
  if (!db) return answer("Removed. Tolvar won't scan it again.");
  try {
    std::thread([db = *db, folder] {
      std::string text;
      std::size_t forgotten = 0;
      try {
        auto result = [&]() -> base::Result<std::size_t> {
          auto store = TRY(core::store::Store::open(db));
          const auto ids = TRY(store.tracks_under(base::path_text(folder)));
          // Recording the removal for other devices waits for the op-log.
          return store.forget_track(ids);
        }();
        if (result) {
          forgotten = *result;
          base::log_line(fmt::format("settings: forgot {} tracks under {}", forgotten, base::path_text(folder)));
          text = fmt::format("Removed. {} left Tolvar; the files weren't touched.", track_count_text(forgotten));
        } else {
          base::log_line(fmt::format("settings: remove tracks under {}: {}", base::path_text(folder), result.error().chain()));
          text = fmt::format("Folder removed, but its tracks couldn't be cleared: {}", result.error().chain());
        }
        if (forgotten > 0) send_job(Job::Build{});
      } catch (const std::exception& e) {
        text = fmt::format("Folder removed, but its tracks couldn't be cleared: {}", e.what());
      } catch (...) {
        text = "Folder removed, but its tracks couldn't be cleared.";
      }
      publish_event(EngineEvent::FolderRemoved{text});
    }).detach();
  } catch (const std::system_error& e) {
    return answer(fmt::format("Folder removed, but its tracks couldn't be cleared: {}", e.what()));
  }
  return answer("Removing its tracks from Tolvar…");
}

void load_hidden_files(std::string note) {
  const auto db = store_path();
  if (!db) return;
  try {
    std::thread([db = *db, note = std::move(note)] {
      try {
        std::vector<std::string> paths;
        if (auto store = core::store::Store::open(db); !store) {
          base::log_line(fmt::format("settings: hidden files: {}", store.error().chain()));
        } else if (auto ignored = store->ignored_list(); !ignored) {
          base::log_line(fmt::format("settings: hidden files: {}", ignored.error().chain()));
        } else {
          paths = std::move(*ignored);
        }
        std::vector<HiddenSong> hidden;
        hidden.reserve(paths.size());
        for (const auto& p : paths) hidden.push_back(hidden_file_item(p));
        publish_event(EngineEvent::HiddenFiles{std::move(hidden), note, inbox::unslate_count(db)});
      } catch (...) {
        base::log_line("settings: hidden files: the list couldn't be read");
      }
    }).detach();
  } catch (const std::system_error& e) {
    base::log_line(fmt::format("settings: hidden files: {}", e.what()));
  }
}

void bring_back_hidden(const std::optional<std::string>& key) {
  const auto db = store_path();
  if (!db) return;
  std::string note;
  auto brought = [&]() -> base::Result<std::size_t> {
    auto store = TRY(core::store::Store::open(*db));
    if (!key) return store.unignore(std::nullopt);
    const std::string one[] = {*key};
    return store.unignore(std::span<const std::string>(one));
  }();
  if (!brought) {
    base::log_line(fmt::format("settings: bring back: {}", brought.error().chain()));
    note = fmt::format("Couldn't bring it back: {}", brought.error().chain());
  } else {
    const auto n = *brought;
    base::log_line(fmt::format("settings: brought back {} hidden {}", n, n == 1 ? "file" : "files"));
    if (n == 1) note = "Brought back. The next scan adds it to Tolvar again.";
    if (n > 1) note = fmt::format("{} files brought back. The next scan adds them to Tolvar again.", n);
  }
  load_hidden_files(std::move(note));
}

void rewatch() {
  std::lock_guard lock(watch_list().lock);
  if (!watch_folders_on()) {
    set_folder_watches({});
    return;
  }
  // The Inbox first, then the monitored folders as they are now; the watch
  // keeps folders it already watches and forwards only files that arrive
  // after it began.
  std::vector<fs::path> folders;
  if (auto inbox = engine_inbox()) folders.push_back(std::move(*inbox));
  for (auto& f : music_folders()) folders.push_back(std::move(f));
  std::erase_if(folders, [](const fs::path& f) {
    std::error_code ec;
    return !fs::is_directory(f, ec) || core::folders::in_protected_folder(f);
  });
  set_folder_watches(folders);
}

void stop_watching() {
  std::lock_guard lock(watch_list().lock);
  set_folder_watches({});
}

void set_watch_folders(bool on) {
  core::settings::set_view_pref("watch_folders", json(on));
  rewatch();
}

void set_folder_switch(std::string_view key, bool on) {
  if (key == "watch_folders") {
    set_watch_folders(on);
    return;
  }
  core::settings::set_view_pref(key, json(on));
  const char* state = on ? "on" : "off";
  if (key == "share_songs") {
    base::log_line(fmt::format("settings: share what Tolvar learns about your songs {}", state));
  } else if (key == "lyrics_online") {
    base::log_line(fmt::format("settings: look up lyrics online {}", state));
  } else if (key == "community_galaxy") {
    set_community_galaxy(on);
    send_job(Job::TolvarTags{true});
    base::log_line(fmt::format("settings: community tags shape the galaxy {}", state));
  }
}

HiddenSong hidden_file_item(const std::string& path) {
  std::error_code ec;
  auto resolved = fs::canonical(path, ec);
  const fs::path shown = ec ? fs::path(path) : resolved;
  return {base::path_text(shown.filename()), base::path_text(shown.parent_path()), path};
}

namespace detail {
void reset_music_folders_for_tests() {
  std::lock_guard lock(g_holders_lock);
  g_holders.clear();
}
}  // namespace detail

}  // namespace tolvar::engine::settings

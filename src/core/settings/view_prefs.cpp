#include "core/settings/view_prefs.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "base/desktop_dirs.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/whole_file.h"
#include "core/folders/durable_save.h"
#include "core/folders/folder_state.h"
#include "core/settings/settings_sync.h"

namespace tolvar::core::settings {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::atomic<const base::Env*> g_env{nullptr};

const base::Env& env() {
  const auto* e = g_env.load();
  return e ? *e : base::process_env();
}

struct MTime {
  std::int64_t sec = 0;
  long nsec = 0;
  friend bool operator==(const MTime&, const MTime&) = default;
};

std::optional<MTime> mtime_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return MTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

// The parsed file as last read, checked against the file's time on each read.
struct Cache {
  std::optional<fs::path> path;
  std::optional<MTime> time;
  std::optional<json> map;
};

// Lock order: the write lock, then the cache lock; readers take only the latter.
std::mutex g_cache_lock;
Cache g_cache;
std::mutex g_write_lock;

json parse_object(std::string_view text) {
  auto doc = base::read_json(text);
  if (!doc || !doc->is_object()) return json::object();
  return std::move(*doc);
}

bool blank(const std::string& s) { return base::trim_white_space(s).empty(); }

}  // namespace

bool write_files_switch(const std::optional<json>& value) {
  if (!value) return true;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() != 0;
  if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
  if (value->is_string()) {
    const auto t = base::trim_white_space(value->get_ref<const std::string&>());
    return !(t == "0" || t == "off" || t == "false");
  }
  return true;
}

namespace {

// Writing a special key also sets its in-memory switch, whether or not the
// file can be written afterwards.
void update_switches(std::string_view key, const std::optional<json>& value) {
  if (key == "todo.write_files") {
    folders::set_write_into_files(write_files_switch(value));
  } else if (key == "protected_folders") {
    std::vector<std::string> list;
    if (value && value->is_array()) {
      for (const auto& f : *value)
        if (f.is_string() && !blank(f.get_ref<const std::string&>())) list.push_back(f.get<std::string>());
    }
    folders::set_protected_folders(std::move(list));
  }
}

// The map a write starts from. A missing file is an empty map; one that
// exists but can't be read fails the write, so it is never overwritten with
// only the keys written since; one that holds no JSON object is kept beside
// it before it is replaced.
base::Result<json> map_for_write(const fs::path& file) {
  auto text = base::read_whole_file(file);
  if (!text) {
    if (text.error().is(std::errc::no_such_file_or_directory)) return json::object();
    return std::unexpected(text.error().context(fmt::format("couldn't read {}", base::path_text(file))));
  }
  auto doc = base::read_json(*text);
  if (doc && doc->is_object()) return std::move(*doc);
  auto broken = file;
  broken += ".broken";
  if (auto kept = folders::save_durably(broken, *text); !kept) {
    return std::unexpected(kept.error().context(fmt::format("couldn't keep the unreadable {}", base::path_text(file))));
  }
  base::log_line(fmt::format("settings: {} wasn't a JSON object; kept as {}", base::path_text(file),
                             base::path_text(broken)));
  return json::object();
}

}  // namespace

std::optional<fs::path> data_dir() { return base::data_folder(env()); }

std::optional<fs::path> view_prefs_path() {
  auto data = data_dir();
  if (!data) return std::nullopt;
  return *data / "view.json";
}

json read_prefs_object(const fs::path& file) {
  auto text = base::read_whole_file(file);
  if (!text) return json::object();
  return parse_object(*text);
}

base::Result<std::string> prefs_text(const json& object) {
  try {
    return object.dump(2, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return base::fail(fmt::format("couldn't write the preferences: {}", e.what()));
  }
}

// The cached map, read again when the file's path or time changed. Called
// with the cache lock held.
const json& cached_map(const fs::path& file, const std::optional<MTime>& time) {
  const bool fresh = g_cache.map && g_cache.path == file && g_cache.time && time && *g_cache.time == *time;
  if (!fresh) {
    g_cache.path = file;
    g_cache.time = time;  // none is kept too: such a file is read on every access
    g_cache.map = read_prefs_object(file);
  }
  return *g_cache.map;
}

base::Result<void> save_prefs_file(const fs::path& file, const json& object) {
  auto text = prefs_text(object);
  if (!text) return std::unexpected(text.error());
  return folders::save_durably(file, *text);
}

json view_prefs_all() {
  const auto file = view_prefs_path();
  if (!file) return json::object();
  const auto time = mtime_of(*file);
  std::lock_guard lock(g_cache_lock);
  return cached_map(*file, time);
}

std::optional<json> view_pref(std::string_view key) {
  const auto file = view_prefs_path();
  if (!file) return std::nullopt;
  const auto time = mtime_of(*file);
  std::lock_guard lock(g_cache_lock);
  const auto& map = cached_map(*file, time);
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return *it;
}

std::optional<double> view_pref_number(std::string_view key) {
  auto v = view_pref(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

base::Result<void> view_pref_write(std::string_view key, std::optional<json> value) {
  update_switches(key, value);
  const auto file = view_prefs_path();
  if (!file) return {};

  std::lock_guard write_lock(g_write_lock);
  const auto clear_cache = [] {
    std::lock_guard lock(g_cache_lock);
    g_cache = Cache{};
  };
  base::Result<void> result = [&]() -> base::Result<void> {
    folders::SaveTurn turn(*file);
    auto map = map_for_write(*file);
    if (!map) return std::unexpected(map.error());
    if (value) {
      (*map)[std::string(key)] = std::move(*value);
    } else {
      map->erase(std::string(key));
    }
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);  // a failure shows in the save
    return save_prefs_file(*file, *map);
  }();
  clear_cache();
  return result;
}

base::Result<void> set_view_pref_checked(std::string_view key, std::optional<json> value) {
  settings_sync_note("set:view", key, value);
  return view_pref_write(key, std::move(value));
}

void set_view_pref(std::string_view key, std::optional<json> value) {
  (void)set_view_pref_checked(key, std::move(value));
}

void set_view_pref_number(std::string_view key, float value) {
  json j = std::isfinite(value) ? json(static_cast<double>(value)) : json();
  set_view_pref(key, std::move(j));
}

void write_view_pref_local(std::string_view key, std::optional<json> value) {
  (void)view_pref_write(key, std::move(value));
}

void set_account_hold(bool on) {
  const auto stored = view_pref("account_hold");
  const bool is_bool = stored && stored->is_boolean();
  const bool unchanged = (is_bool && stored->get<bool>() == on) || (!on && !is_bool);
  if (!unchanged) {
    settings_sync_note("set:view", "account_hold", json(on));
    (void)view_pref_write("account_hold", json(on));
    base::log_line(fmt::format("settings sync: account hold {}", on ? "on (Hands-off not known yet)" : "off"));
  }
  folders::store_account_hold(on);
}

bool view_prefs_unreadable() {
  const auto file = view_prefs_path();
  if (!file) return false;
  auto text = base::read_whole_file(*file);
  return !text && !text.error().is(std::errc::no_such_file_or_directory);
}

namespace detail {
void set_settings_env_for_tests(const base::Env* e) {
  g_env.store(e);
  std::lock_guard lock(g_cache_lock);
  g_cache = Cache{};
}
}  // namespace detail

}  // namespace tolvar::core::settings

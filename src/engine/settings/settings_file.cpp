#include "engine/settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/desktop_dirs.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/whole_file.h"
#include "core/folders/folder_state.h"
#include "core/folders/durable_save.h"
#include "core/folders/guarded_ops.h"
#include "core/store/store.h"
#include "engine/storage.h"

namespace tolvar::engine::settings {

namespace fs = std::filesystem;
namespace folders = core::folders;
using json = nlohmann::json;

namespace {

constexpr std::string_view kContainerMarker = "/Containers/Data/Application/";

// The settings loader's own notes go to standard error only, never the log
// file: they are written before the log knows its folder.
void note(std::string_view text) { fmt::print(stderr, "{}\n", text); }

template <class T>
std::string debug_form(const Result<T>& r) {
  if (!r) return fmt::format("Err({})", r.error().chain());
  if constexpr (std::is_void_v<T>) {
    return "Ok(())";
  } else {
    return fmt::format("Ok({})", *r);
  }
}

enum class ReadFile { ok, missing, failed };

ReadFile read_whole(const fs::path& file, std::string& out, std::string& error) {
  auto read = base::read_whole_file(file);
  if (read) {
    out = std::move(*read);
    return ReadFile::ok;
  }
  if (read.error().is(std::errc::no_such_file_or_directory)) return ReadFile::missing;
  error = read.error().chain();
  return ReadFile::failed;
}

Result<std::optional<fs::path>> optional_path(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<fs::path>();
  if (!it->is_string()) return base::fail(fmt::format("invalid type for `{}`: expected a path", key));
  return std::optional<fs::path>(it->get<std::string>());
}

Result<bool> optional_bool(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return false;
  if (!it->is_boolean()) return base::fail(fmt::format("invalid type for `{}`: expected a boolean", key));
  return it->get<bool>();
}

Result<std::string> path_json_text(const fs::path& p) {
  if (!base::is_valid_utf8(p.native())) return base::fail("path contains invalid UTF-8 characters");
  return p.native();
}

// The text up to and including the first component after the container
// marker, as the app containers of some systems lay out their data.
std::optional<std::string> container_prefix(const fs::path& p) {
  const std::string& s = p.native();
  if (!base::is_valid_utf8(s)) return std::nullopt;
  const auto at = s.find(kContainerMarker);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + kContainerMarker.size();
  const auto end = std::min(s.find('/', start), s.size());
  if (end == start) return std::nullopt;
  return s.substr(0, end);
}

fs::path with_prefix(const fs::path& p, const std::string& old_prefix, const std::string& new_prefix) {
  return fs::path(new_prefix + p.native().substr(old_prefix.size()));
}

// Components compared one by one, so "a//b/" and "a/b" are the same folder.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  bool first = true;
  for (const auto& part : p) {
    const std::string& s = part.native();
    if (s.empty() || (s == "." && !first)) continue;
    out.push_back(s);
    first = false;
  }
  return out;
}

void relocate_container(Settings& settings, const fs::path& data) {
  const auto music_prefix = container_prefix(*settings.music_root);
  const auto data_prefix = container_prefix(data);
  if (!music_prefix || !data_prefix || *music_prefix == *data_prefix) return;

  settings.music_root = with_prefix(*settings.music_root, *music_prefix, *data_prefix);
  for (auto* folder : {&settings.inbox, &settings.library}) {
    if (!*folder) continue;
    const auto prefix = container_prefix(**folder);
    if (prefix && *prefix != *data_prefix) *folder = with_prefix(**folder, *prefix, *data_prefix);
  }
  const auto saved = save_settings(data, settings);

  Result<std::int64_t> rewritten = 0;
  const fs::path db = data / "library.db";
  std::error_code ec;
  if (fs::exists(db, ec)) {
    rewritten = [&]() -> Result<std::int64_t> {
      auto store = TRY(core::store::Store::open(db));
      return store.move_prefix(*music_prefix, *data_prefix);
    }();
  }
  note(fmt::format("paths: app container moved {} -> {}; settings saved {}; store paths {}", *music_prefix,
                   *data_prefix, debug_form(saved), debug_form(rewritten)));
}

// Older versions kept their read-in-place mode as Hands-off with the music
// folder as the place to read: that folder becomes the Inbox.
void leave_read_in_place(Settings& settings, const fs::path& data, const base::Env& env) {
  if (!settings.music_root) {
    settings.hands_off = false;
  } else {
    auto fallback = default_music_root(env);
    if (!fallback) return;
    settings.inbox = settings.music_root;
    settings.library = *fallback / "Library";
    settings.hands_off = false;
    settings.legacy_rules_pending = true;
    settings.legacy_store_pending = true;
  }
  if (auto saved = save_settings(data, settings)) {
    note("paths: left the read-in-place mode (0.3.12): the music folder is now the Inbox");
  } else {
    note(fmt::format("paths: leaving the read-in-place mode couldn't be saved ({}); trying again next start",
                     saved.error().chain()));
  }
}

}  // namespace

Result<Settings> parse_settings(std::string_view text) {
  std::set<std::string> seen;
  std::optional<std::string> duplicate;
  json::parser_callback_t watch_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second &&
        !duplicate) {
      duplicate = parsed.get<std::string>();
    }
    return true;
  };
  json doc;
  try {
    doc = json::parse(text, watch_keys);
  } catch (const json::exception& e) {
    return base::fail(e.what());
  }
  if (duplicate) return base::fail(fmt::format("duplicate field `{}`", *duplicate));
  if (!doc.is_object()) return base::fail("invalid type: expected the settings object");

  Settings s;
  s.music_root = TRY(optional_path(doc, "music_root"));
  s.hands_off = TRY(optional_bool(doc, "hands_off"));
  s.inbox = TRY(optional_path(doc, "inbox"));
  s.library = TRY(optional_path(doc, "library"));
  s.legacy_rules_pending = TRY(optional_bool(doc, "legacy_rules_pending"));
  s.legacy_store_pending = TRY(optional_bool(doc, "legacy_store_pending"));
  return s;
}

Result<std::string> encode_settings(const Settings& s) {
  nlohmann::ordered_json doc;
  doc["music_root"] = s.music_root ? nlohmann::ordered_json(TRY(path_json_text(*s.music_root))) : nullptr;
  doc["hands_off"] = s.hands_off;
  if (s.inbox) doc["inbox"] = TRY(path_json_text(*s.inbox));
  if (s.library) doc["library"] = TRY(path_json_text(*s.library));
  if (s.legacy_rules_pending) doc["legacy_rules_pending"] = true;
  if (s.legacy_store_pending) doc["legacy_store_pending"] = true;
  return doc.dump();
}

SettingsRead read_settings_file(const fs::path& file) {
  std::string text, error;
  switch (read_whole(file, text, error)) {
    case ReadFile::missing: return SettingsMissing{};
    case ReadFile::failed: return SettingsUnreadable{fmt::format("{}: {}", file.string(), error)};
    case ReadFile::ok: break;
  }
  auto parsed = parse_settings(text);
  if (!parsed) return SettingsUnreadable{fmt::format("{}: {}", file.string(), parsed.error().chain())};
  return std::move(*parsed);
}

Result<Paths> load_settings(const fs::path& data, const base::Env& env) {
  TRY(base::create_data_folder(data));

  Settings settings;
  std::optional<std::string> read_error;
  const fs::path main_file = data / "settings.json";
  auto main_read = read_settings_file(main_file);
  if (auto* s = std::get_if<Settings>(&main_read)) {
    settings = std::move(*s);
  } else {
    auto backup_read = read_settings_file(data / "settings.json.bak");
    const auto* main_unreadable = std::get_if<SettingsUnreadable>(&main_read);
    if (auto* backup = std::get_if<Settings>(&backup_read)) {
      const std::string first = main_unreadable ? main_unreadable->text : "settings.json missing";
      const auto restored = save_settings(data, *backup);
      note(fmt::format("paths: settings.json unreadable ({}); using settings.json.bak (restore: {})", first,
                       debug_form(restored)));
      settings = std::move(*backup);
    } else if (!main_unreadable && std::holds_alternative<SettingsMissing>(backup_read)) {
      // A first start: plain defaults.
    } else {
      read_error = main_unreadable
                       ? main_unreadable->text
                       : fmt::format("settings.json missing and {}", std::get<SettingsUnreadable>(backup_read).text);
    }
  }

  if (read_error) {
    note(fmt::format("paths: settings couldn't be read ({}); Hands-off until setup is confirmed", *read_error));
    settings = Settings{};
    settings.hands_off = true;
  } else {
    if (settings.music_root) relocate_container(settings, data);
    if (settings.hands_off) leave_read_in_place(settings, data, env);
  }

  folders::set_hands_off(settings.hands_off, data);

  Paths paths;
  paths.data = data;
  paths.db = data / "library.db";
  paths.models = models_next_to_program(base::program_folder(), data);
  paths.music_root_chosen = settings.music_root.has_value();
  paths.music_root = settings.music_root ? *settings.music_root : TRY(default_music_root(env));
  paths.inbox = settings.inbox ? *settings.inbox : paths.music_root / "Inbox";
  paths.library = settings.library ? *settings.library : paths.music_root / "Library";
  if (read_error) paths.settings_error = fmt::format("Settings couldn't be read ({}).", *read_error);
  paths.hands_off = settings.hands_off;
  paths.legacy_rules_pending = settings.legacy_rules_pending;
  paths.legacy_store_pending = settings.legacy_store_pending;
  return paths;
}

Result<void> save_settings(const fs::path& data, const Settings& settings) {
  const fs::path file = data / "settings.json";
  // From reading the current file to renaming the new one: no other save of
  // settings.json in between, so the backup is always the file replaced.
  const folders::SaveTurn turn(file);
  std::string current, error;
  if (read_whole(file, current, error) == ReadFile::ok) {
    if (parse_settings(current)) {
      TRY(folders::save_durably(data / "settings.json.bak", current));
    } else {
      (void)folders::save_durably(data / "settings.json.broken", current);
    }
  }
  const std::string text = TRY(encode_settings(settings));
  return folders::save_durably(file, text);
}

Result<fs::path> default_music_root(const base::Env& env) {
  if (auto root = env.non_empty("TOLVAR_DEFAULT_ROOT")) return fs::path(*root);
  if (auto music = base::user_music_dir(env)) return *music / "Tolvar";
  if (auto home = base::home_dir(env)) return *home / "Music" / "Tolvar";
  return base::fail("no Music dir");
}

std::optional<fs::path> stored_folder_form(const fs::path& music_root, const fs::path& folder, std::string_view name) {
  if (components(folder) == components(music_root / std::string(name))) return std::nullopt;
  return folder;
}

Result<void> save_paths(const Paths& paths) {
  Settings s;
  if (paths.music_root_chosen) s.music_root = paths.music_root;
  s.hands_off = paths.hands_off;
  s.inbox = stored_folder_form(paths.music_root, paths.inbox, "Inbox");
  s.library = stored_folder_form(paths.music_root, paths.library, "Library");
  s.legacy_rules_pending = paths.legacy_rules_pending;
  s.legacy_store_pending = paths.legacy_store_pending;
  return save_settings(paths.data, s);
}

std::vector<fs::path> scan_roots(const Paths& paths) {
  if (paths.hands_off) return {paths.music_root};
  if (base::path_inside(paths.library, paths.inbox)) return {paths.inbox};
  return {paths.library, paths.inbox};
}

Result<void> ensure_folders(const Paths& paths) {
  if (paths.hands_off) return {};
  for (const fs::path* folder : {&paths.inbox, &paths.library}) {
    std::error_code ec;
    if (fs::is_directory(*folder, ec)) continue;
    auto made = folders::guarded_create_folders(*folder);
    if (made) continue;
    if (folders::write_into_files()) return made;
    note(fmt::format("paths: {} not created ({}); it's made by the first Move to Library", folder->string(),
                     made.error().chain()));
  }
  return {};
}

Result<void> set_settings_paths(Paths& paths, const fs::path& music_root) {
  paths.music_root = music_root;
  paths.inbox = music_root / "Inbox";
  paths.library = music_root / "Library";
  paths.music_root_chosen = true;
  TRY(save_paths(paths));
  if (paths.settings_error) {
    paths.settings_error.reset();
    folders::set_hands_off(paths.hands_off, paths.data);
  }
  return {};
}

namespace {
Result<void> refuse_while_unread(const Paths& paths) {
  if (paths.settings_error) {
    return base::fail(fmt::format("{} Confirm your folder and mode in setup first.", *paths.settings_error));
  }
  return {};
}
}  // namespace

Result<void> set_settings_inbox(Paths& paths, const fs::path& inbox) {
  TRY(refuse_while_unread(paths));
  paths.inbox = inbox;
  paths.music_root_chosen = true;
  return save_paths(paths);
}

Result<void> set_settings_library(Paths& paths, const fs::path& library) {
  TRY(refuse_while_unread(paths));
  paths.library = library;
  paths.music_root_chosen = true;
  return save_paths(paths);
}

Result<void> set_settings_hands_off(Paths& paths, bool on) {
  paths.hands_off = on;
  if (paths.settings_error) return {};
  TRY(save_paths(paths));
  folders::set_hands_off(on, paths.data);
  return {};
}

Result<void> clear_legacy_rules_pending(Paths& paths) {
  paths.legacy_rules_pending = false;
  return save_paths(paths);
}

Result<void> clear_legacy_store_pending(Paths& paths) {
  paths.legacy_store_pending = false;
  return save_paths(paths);
}

}  // namespace tolvar::engine::settings

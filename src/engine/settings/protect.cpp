#include "engine/settings/protect.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/whole_file.h"
#include "core/folders/folder_state.h"
#include "core/settings/pending_move.h"
#include "core/settings/view_prefs.h"
#include "engine/settings/music_folders.h"
#include "engine/settings/settings_file.h"
#include "engine/settings/start_steps.h"

namespace tolvar::engine::settings {

namespace fs = std::filesystem;
namespace folders = core::folders;
using json = nlohmann::json;

namespace {

std::vector<std::string> texts_of(const json& array) {
  std::vector<std::string> out;
  for (const auto& f : array)
    if (f.is_string() && !base::trim_white_space(f.get_ref<const std::string&>()).empty()) {
      out.push_back(f.get<std::string>());
    }
  return out;
}

// The list a change starts from. While view.json can't be read nothing is
// known of the stored list, so the change starts from the running one and
// only that changes: saving over a file that wasn't read would lose it.
std::vector<std::string> base_list(bool fall_back_to_running) {
  if (core::settings::view_prefs_unreadable()) return protected_list();
  if (auto stored = stored_protected_folders()) return std::move(*stored);
  return fall_back_to_running ? protected_list() : std::vector<std::string>{};
}

// Components by their exact text; repeated and trailing separators don't count.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p)
    if (!c.empty() && c != "/") out.push_back(c.string());
  if (p.is_absolute()) out.insert(out.begin(), "/");
  return out;
}

std::mutex g_loading_lock;
std::once_flag g_started;

}  // namespace

std::optional<std::string> protect_folder_check(SettingsScreenState& state) {
  bool busy = false;
  {
    std::lock_guard lock(state.lock);
    busy = state.place_busy;
  }
  if (busy || core::settings::read_pending_move() || folders::place_move_running()) {
    return std::string(kFolderMoveRunning);
  }
  {
    auto& move = folder_move_state();
    std::lock_guard lock(move.lock);
    if (move.running) return std::string(kFolderMoveRunning);
  }
  return std::nullopt;
}

std::vector<std::string> protected_list() { return folders::protected_folders(); }

std::optional<std::vector<std::string>> stored_protected_folders() {
  auto value = core::settings::view_pref("protected_folders");
  if (!value || !value->is_array()) return std::nullopt;
  return texts_of(*value);
}

std::vector<std::string> protected_folders_or_empty() { return stored_protected_folders().value_or(std::vector<std::string>{}); }

base::Result<void> save_protected_folders(const std::vector<std::string>& list) {
  json array = json::array();
  for (const auto& f : list) array.push_back(base::path_text(fs::path(f)));
  return core::settings::view_pref_write("protected_folders", std::move(array));
}

std::optional<std::string> check_protected_add(const fs::path& folder, const fs::path& inbox, const fs::path& library,
                                               const std::vector<fs::path>& monitored) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return "Pick a whole folder.";
  if (auto stored = stored_protected_folders()) {
    for (const auto& entry : *stored)
      if (base::path_within(folder, entry)) {
        return fmt::format("Tolvar already stays out of {}.", base::path_text(folder));
      }
  }
  if (!library.empty() && (base::path_within(folder, library) || base::path_within(library, folder))) {
    return "Not added: that's your Library, or holds it or sits in it. Tolvar would lose its songs.";
  }
  const auto holds = [](std::string_view what) {
    return fmt::format("Not added: that folder is or holds {}. Remove that first, or pick a folder inside it.", what);
  };
  if (!inbox.empty() && base::path_within(inbox, folder)) return holds("your Inbox");
  for (const auto& m : monitored)
    if (base::path_within(m, folder)) return holds("a monitored folder");
  return std::nullopt;
}

base::Result<void> add_protected_folder(const fs::path& folder) {
  auto list = base_list(true);
  const bool held = std::any_of(list.begin(), list.end(), [&](const auto& e) { return base::path_within(folder, e); });
  if (!held) list.push_back(base::path_text(folder));
  return save_protected_folders(list);
}

base::Result<void> remove_protected_folder(const fs::path& folder) {
  auto list = base_list(false);
  std::erase_if(list, [&](const auto& e) { return base::path_within(folder, e) && base::path_within(e, folder); });
  return save_protected_folders(list);
}

std::vector<std::string> legacy_kept_out(const std::vector<std::string>&) { return {}; }

std::vector<std::string> load_protected_folders() {
  std::lock_guard loading(g_loading_lock);
  if (auto stored = stored_protected_folders()) return std::move(*stored);

  std::vector<std::string> candidates;
  if (const auto data = core::settings::data_dir()) {
    auto text = base::read_whole_file(*data / "settings.json");
    if (!text) text = base::read_whole_file(*data / "settings.json.bak");
    const auto doc = text ? base::read_json(*text) : base::Result<json>(json());
    const json settings = doc && doc->is_object() ? *doc : json::object();
    const auto text_of = [&](const char* key) -> std::string {
      auto it = settings.find(key);
      return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto root = text_of("music_root");
    const auto inbox = text_of("inbox");
    const auto library = text_of("library");
    if (!root.empty()) {
      candidates.push_back(!inbox.empty() ? inbox : base::path_text(fs::path(root) / "Inbox"));
      candidates.push_back(!library.empty() ? library : base::path_text(fs::path(root) / "Library"));
      candidates.push_back(root);
    }
    if (!inbox.empty()) candidates.push_back(inbox);
    if (!library.empty()) candidates.push_back(library);
    if (auto watched = core::settings::view_pref("music_folders"); watched && watched->is_array()) {
      for (const auto& f : *watched)
        if (f.is_string()) candidates.push_back(f.get<std::string>());
    }
    if (auto move = core::settings::read_pending_move()) {
      candidates.push_back(base::path_text(move->from));
      candidates.push_back(base::path_text(move->to));
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return std::distance(fs::path(a).begin(), fs::path(a).end()) < std::distance(fs::path(b).begin(), fs::path(b).end());
  });
  std::vector<std::string> kept;
  for (auto& c : candidates) {
    if (std::none_of(kept.begin(), kept.end(), [&](const auto& k) { return base::path_within(c, k); })) {
      kept.push_back(std::move(c));
    }
  }

  auto result = legacy_kept_out(kept);
  for (const auto& f : result) {
    base::log_line(fmt::format("protected folders: kept out by the earlier build, now on the list: {}", f));
  }
  if (result.empty()) {
    // Nothing to write: the next start gathers again.
    folders::set_protected_folders({});
  } else if (auto saved = save_protected_folders(result); !saved) {
    base::log_line(
        fmt::format("protected folders: the first list couldn't be saved ({}); made again next start", saved.error().chain()));
  }
  return result;
}

void protected_start() {
  std::call_once(g_started, [] {
    folders::install_protected_folders_loader([] { return std::optional(load_protected_folders()); });
    base::log_line(fmt::format("protected folders: {} on this device's list", protected_list().size()));
  });
}

FolderSettings folder_settings() {
  const auto data = core::settings::data_dir();
  if (!data) return {};
  auto paths = load_settings(*data);
  if (!paths || paths->settings_error) return {};
  return {paths->inbox, paths->library};
}

base::Result<std::string> protect_folder_save(SettingsScreenState& state, const fs::path& folder) {
  if (auto refusal = protect_folder_check(state)) return base::fail(std::move(*refusal));
  const auto current = folder_settings();
  std::string answer;
  if (auto refused = check_protected_add(folder, current.inbox, current.library, music_folders())) {
    answer = std::move(*refused);
  } else if (auto saved = add_protected_folder(folder); !saved) {
    answer = fmt::format("Tolvar stays out of it until it closes, but couldn't save that ({}).", saved.error().chain());
  } else {
    answer = "Added. Tolvar stays out of it from now on.";
  }
  std::lock_guard lock(state.lock);
  state.protected_note = answer;
  return answer;
}

base::Result<std::string> unprotect_folder(SettingsScreenState& state, const fs::path& folder) {
  if (auto refusal = protect_folder_check(state)) return base::fail(std::move(*refusal));
  const auto wanted = components(folder);
  const auto stored = protected_folders_or_empty();
  if (std::none_of(stored.begin(), stored.end(), [&](const auto& e) { return components(e) == wanted; })) {
    return base::fail("That folder isn't in the list any more.");
  }
  std::string answer;
  if (auto removed = remove_protected_folder(folder); !removed) {
    answer = fmt::format("Couldn't save that ({}).", removed.error().chain());
  } else {
    answer = "Removed. Tolvar reads that folder again if it's inside one it scans.";
  }
  std::lock_guard lock(state.lock);
  state.protected_note = answer;
  return answer;
}

}  // namespace tolvar::engine::settings

#include "core/settings/settings_sync.h"

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "base/log.h"
#include "base/paths.h"
#include "core/folders/durable_save.h"
#include "core/folders/folder_state.h"
#include "core/settings/ui_prefs.h"
#include "core/settings/view_prefs.h"

namespace tolvar::core::settings {

using json = nlohmann::json;
using Pair = std::pair<std::string, std::string>;

namespace {

std::mutex g_hooks_lock;
SettingsSyncHooks g_hooks;

SettingsSyncHooks hooks() {
  std::lock_guard lock(g_hooks_lock);
  return g_hooks;
}

std::atomic<bool> g_signed_in{false};
std::atomic<bool> g_seeded{false};
thread_local bool t_applying = false;

// Ordered by section, then key, byte by byte.
std::mutex g_notes_lock;
std::map<Pair, std::optional<json>> g_notes;

struct Applied {
  std::int64_t stamp = 0;
  std::string origin;
};
std::mutex g_applied_lock;
std::map<Pair, Applied> g_applied;

bool sync_switch_on() {
  const auto v = view_pref("settings_sync");
  return !(v && v->is_boolean() && !v->get<bool>());
}

}  // namespace

void install_settings_sync_hooks(SettingsSyncHooks h) {
  std::lock_guard lock(g_hooks_lock);
  g_hooks = std::move(h);
}

void set_signed_in(bool on) {
  g_signed_in.store(on);
  if (!on) {
    {
      std::lock_guard lock(g_notes_lock);
      g_notes.clear();
    }
    g_seeded.store(false);
  }
}
bool signed_in() { return g_signed_in.load(); }
void set_settings_seeded(bool on) { g_seeded.store(on); }
bool settings_seeded() { return g_seeded.load(); }

bool settings_sync_active() { return signed_in() && sync_switch_on() && !folders::hands_off(); }

void settings_sync_note(std::string_view section, std::string_view key, const std::optional<json>& value) {
  if (t_applying) return;
  const auto h = hooks();
  if (!h.is_synced || !h.is_synced(section, key)) return;
  if (!signed_in() || !sync_switch_on() || folders::hands_off()) return;
  std::lock_guard lock(g_notes_lock);
  g_notes[{std::string(section), std::string(key)}] = value;
}

std::vector<SettingNote> take_settings_notes() {
  std::map<Pair, std::optional<json>> taken;
  {
    std::lock_guard lock(g_notes_lock);
    taken.swap(g_notes);
  }
  std::vector<SettingNote> out;
  out.reserve(taken.size());
  for (auto& [k, v] : taken) out.push_back({k.first, k.second, std::move(v)});
  return out;
}

void requeue_settings_notes(std::vector<SettingNote> notes, const base::Error& error) {
  base::log_line(fmt::format("settings sync: store busy, retrying ({})", error.chain()));
  std::lock_guard lock(g_notes_lock);
  // A note made meanwhile is newer and wins.
  for (auto& n : notes) g_notes.try_emplace({std::move(n.section), std::move(n.key)}, std::move(n.value));
}

void flush_settings_notes() {
  const auto h = hooks();
  if (!h.record_notes) return;
  auto notes = take_settings_notes();
  if (notes.empty() || !settings_sync_active()) return;
  auto [recorded, error] = h.record_notes(notes);
  if (!error) return;
  notes.erase(notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(std::min(recorded, notes.size())));
  requeue_settings_notes(std::move(notes), *error);
}

AppliedSettings apply_synced_settings() {
  AppliedSettings out;
  const auto h = hooks();
  if (!h.read_rows || !settings_sync_active()) return out;
  auto rows = h.read_rows();
  if (!rows) {
    base::log_line(fmt::format("settings sync: read: {}", rows.error().chain()));
    return out;
  }
  std::vector<Pair> pending;
  {
    std::lock_guard lock(g_notes_lock);
    for (const auto& [k, v] : g_notes) pending.push_back(k);
  }
  for (auto& row : rows->rows) {
    const Pair pair{row.section, row.key};
    {
      std::lock_guard lock(g_applied_lock);
      auto it = g_applied.find(pair);
      if (it != g_applied.end() && it->second.stamp == row.stamp && it->second.origin == row.origin) continue;
      g_applied[pair] = {row.stamp, row.origin};
    }
    if (row.origin == rows->self) continue;
    if (std::find(pending.begin(), pending.end(), pair) != pending.end()) continue;
    if (!h.is_synced || !h.is_synced(row.section, row.key)) continue;

    std::optional<json> current;
    if (row.section == "set:view") {
      current = view_pref(row.key);
    } else if (row.section == "set:ui") {
      const auto map = ui_prefs_map();
      if (auto it = map.find(row.key); it != map.end()) current = *it;
    } else {
      out.other_rows.push_back(std::move(row));
      continue;
    }
    if (current == row.value) continue;

    ApplyingSettings applying;
    if (row.section == "set:view") {
      (void)view_pref_write(row.key, row.value);
    } else if (const auto path = ui_prefs_path()) {
      auto map = ui_prefs_map();
      if (row.value) {
        map[row.key] = *row.value;
      } else {
        map.erase(row.key);
      }
      auto saved = save_prefs_file(*path, map);
      if (!saved) {
        base::log_line(fmt::format("settings sync: write {}: {}", base::path_text(*path), saved.error().chain()));
      }
    }
    base::log_line(fmt::format("settings sync: {} from another device", row.key));
    out.written.push_back(pair);
  }
  return out;
}

void set_settings_sync(bool on) {
  settings_sync_note("set:view", "settings_sync", json(on));
  (void)view_pref_write("settings_sync", json(on));
  g_seeded.store(false);
  {
    std::lock_guard lock(g_applied_lock);
    g_applied.clear();
  }
  base::log_line(fmt::format("settings sync {}", on ? "on" : "off"));
}

ApplyingSettings::ApplyingSettings() : old_(t_applying) { t_applying = true; }
ApplyingSettings::~ApplyingSettings() { t_applying = old_; }

namespace detail {
void reset_settings_sync_for_tests() {
  install_settings_sync_hooks({});
  set_signed_in(false);
  std::lock_guard lock(g_applied_lock);
  g_applied.clear();
}
}  // namespace detail

}  // namespace tolvar::core::settings

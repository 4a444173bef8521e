#pragma once
// Settings sync notes: every writer of a preference hands its change here
// first, and the notes wait in memory until the sync layer records them in
// the library's op-log. The op-log sits above this layer, so the engine
// installs the hooks that reach it; until then nothing leaves this device.
// Values received from the user's other devices are written back through
// `apply_synced_settings`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tolvar::core::settings {

// One pending change: no value means the key was removed.
struct SettingNote {
  std::string section;  // "set:view", "set:ui", "set:sources", "set:account" or "plugin:{id}"
  std::string key;
  std::optional<nlohmann::json> value;
  friend bool operator==(const SettingNote&, const SettingNote&) = default;
};

// A winning op-log row of a synced setting.
struct SyncedSettingRow {
  std::string section;
  std::string key;
  std::int64_t stamp = 0;
  std::string origin;  // the device that wrote it
  std::optional<nlohmann::json> value;
  friend bool operator==(const SyncedSettingRow&, const SyncedSettingRow&) = default;
};

struct SyncedSettingRows {
  std::string self;  // this device's op-log identity
  std::vector<SyncedSettingRow> rows;
};

struct SettingsSyncHooks {
  // Whether the (section, key) pair travels; none installed: nothing travels.
  std::function<bool(std::string_view section, std::string_view key)> is_synced;
  // Set once the library database is known to the sync service. Records the
  // notes in order and answers how many were recorded, with the error that
  // stopped the rest.
  std::function<std::pair<std::size_t, std::optional<base::Error>>(const std::vector<SettingNote>&)> record_notes;
  // The winning rows of the "set:" and "plugin:" sections.
  std::function<base::Result<SyncedSettingRows>()> read_rows;
};
void install_settings_sync_hooks(SettingsSyncHooks hooks);

// The device signed in to (or out of) the account. Signing out drops the
// pending notes and the seeded flag.
void set_signed_in(bool on);
bool signed_in();
// This device's settings were offered to the account.
void set_settings_seeded(bool on);
bool settings_seeded();
// Signed in, "settings_sync" isn't false and the device isn't hands-off.
bool settings_sync_active();

// Keeps the change for the op-log, unless it is a value being applied from
// another device, a device-local key, or settings sync is off.
void settings_sync_note(std::string_view section, std::string_view key, const std::optional<nlohmann::json>& value);

// Takes every pending note out, in (section, key) order.
std::vector<SettingNote> take_settings_notes();
// Puts back notes that couldn't be recorded, unless a newer note of the same
// key came meanwhile; logs "settings sync: store busy, retrying ({})".
void requeue_settings_notes(std::vector<SettingNote> notes, const base::Error& error);
// Records the pending notes through the installed hook.
void flush_settings_notes();

struct AppliedSettings {
  std::vector<std::pair<std::string, std::string>> written;  // (section, key)
  std::vector<SyncedSettingRow> other_rows;                  // sources, account, plugins
};
// Writes the values other devices won into view.json and ui.json.
AppliedSettings apply_synced_settings();

// The Settings switch for this device.
void set_settings_sync(bool on);

// While one lives on a thread, that thread's preference writes make no notes.
class ApplyingSettings {
 public:
  ApplyingSettings();
  ~ApplyingSettings();
  ApplyingSettings(const ApplyingSettings&) = delete;
  ApplyingSettings& operator=(const ApplyingSettings&) = delete;

 private:
  bool old_;
};

namespace detail {
void reset_settings_sync_for_tests();
}

}  // namespace tolvar::core::settings

#pragma once
// The Settings screen's state in the shared UI state, its command
// dispatcher and its row of the engine-event table. Background settings
// work reaches the page through engine events: each updates the screen's
// record and answers "settings_changed", after which the page asks again.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/settings/screen_state.h"
#include "ui/shell/area_event.h"

namespace tolvar::engine {
struct Engine;
}

namespace tolvar::ui {

// Asks for a scan; the refusal text, or none when it started.
using ScanHook = std::function<std::optional<std::string>()>;

struct SettingsArea {
  SettingsArea();

  // Set once at start when the engine started: a library is open exactly then.
  void set_engine(std::shared_ptr<engine::Engine> engine);
  std::shared_ptr<engine::Engine> engine() const;

  void set_scan_hook(ScanHook hook);
  // Calls the scan hook (the engine's scan request unless replaced).
  std::optional<std::string> start_scan();

  engine::settings::SettingsScreenState screen;

 private:
  mutable std::mutex engine_lock_;
  std::shared_ptr<engine::Engine> engine_;
  std::mutex scan_lock_;
  ScanHook scan_hook_;
};

// Takes the call when its name is one of the screen's commands.
bool dispatch_settings(Call call);

// "settings_changed" with an empty object.
UiEvent settings_changed_event();

std::vector<UiEvent> settings_events(const AreaEvent& event, const HandlerContext& context);

// The handler of a watched folder's change: a scan through the hook when
// "watch_folders" is on; only a refused one answers an event.
std::vector<UiEvent> watched_scan_start(SettingsArea& settings);

}  // namespace tolvar::ui

#include "ui/settings/settings_area.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "core/settings/view_prefs.h"
#include "engine/scan_requests.h"
#include "ui/shell/areas.h"
#include "ui/shell/call.h"
#include "ui/shell/outbox.h"

namespace tolvar::ui {

using engine::EngineEvent;

SettingsArea::SettingsArea() : scan_hook_(engine::request_scan) {}

void SettingsArea::set_engine(std::shared_ptr<engine::Engine> engine) {
  std::lock_guard lock(engine_lock_);
  if (!engine_) engine_ = std::move(engine);
}

std::shared_ptr<engine::Engine> SettingsArea::engine() const {
  std::lock_guard lock(engine_lock_);
  return engine_;
}

void SettingsArea::set_scan_hook(ScanHook hook) {
  std::lock_guard lock(scan_lock_);
  scan_hook_ = std::move(hook);
}

std::optional<std::string> SettingsArea::start_scan() {
  ScanHook hook;
  {
    std::lock_guard lock(scan_lock_);
    hook = scan_hook_;
  }
  // Called with no lock held: the hook queues work on the engine.
  auto refused = hook ? hook() : std::nullopt;
  std::lock_guard lock(screen.lock);
  screen.scan_note = refused.value_or("");
  return refused;
}

bool dispatch_settings(Call) { return false; }

UiEvent settings_changed_event() { return UiEvent::named("settings_changed", nlohmann::json::object()); }

std::vector<UiEvent> watched_scan_start(SettingsArea& settings) {
  const auto on = core::settings::view_pref("watch_folders");
  if (on && on->is_boolean() && !on->get<bool>()) return {};
  if (auto refused = settings.start_scan()) {
    base::log_line(fmt::format("settings: watched folders' scan refused: {}", *refused));
    return {settings_changed_event()};
  }
  return {};
}

namespace {

// Sets the screen's members under its lock, then answers one change.
template <class Set>
std::vector<UiEvent> update(engine::settings::SettingsScreenState& screen, Set set) {
  {
    std::lock_guard lock(screen.lock);
    set(screen);
  }
  return {settings_changed_event()};
}

}  // namespace

std::vector<UiEvent> settings_events(const AreaEvent& event, const HandlerContext& context) {
  auto& settings = context.areas.settings;
  auto& screen = settings.screen;
  using S = engine::settings::SettingsScreenState;
  if (auto* e = event.get<EngineEvent::FolderRemoved>()) {
    return update(screen, [&](S& s) { s.folders_note = e->text; });
  }
  if (auto* e = event.get<EngineEvent::HiddenFiles>()) {
    return update(screen, [&](S& s) {
      s.hidden = e->hidden;
      s.hidden_note = e->text;
      s.unslate = e->unslate;
    });
  }
  if (auto* e = event.get<EngineEvent::UnslateDone>()) {
    return update(screen, [&](S& s) {
      s.unslate = e->unslate;
      s.unslate_note = e->text;
    });
  }
  if (event.get<EngineEvent::WatchScan>()) return watched_scan_start(settings);
  if (auto* e = event.get<EngineEvent::FolderStatus>()) {
    return update(screen, [&](S& s) { (e->place <= 0 ? s.place_note_1 : s.place_note_2) = e->text; });
  }
  if (auto* e = event.get<EngineEvent::FolderMoveRunning>()) {
    return update(screen, [&](S& s) { s.place_busy = e->running; });
  }
  if (auto* e = event.get<EngineEvent::FolderMoveActive>()) {
    return update(screen, [&](S& s) { s.place_moving = e->place; });
  }
  if (event.get<EngineEvent::FoldersNotice>()) return {settings_changed_event()};
  if (event.get<EngineEvent::RestartAsked>()) {
    auto out = update(screen, [](S& s) { s.place_moving = -1; });
    relaunch_when_ready(context.areas);
    return out;
  }
  if (auto* e = event.get<EngineEvent::ReprocessClaim>()) {
    return update(screen, [&](S& s) { s.reprocess_claim = e->text.value_or(""); });
  }
  if (auto* e = event.get<EngineEvent::ResetPrepared>()) {
    auto out = update(screen, [&](S& s) {
      s.reset_busy = false;
      s.reset_note = e->failure ? fmt::format("The backup failed, so nothing was reset: {}", *e->failure) : "Restarting…";
    });
    if (!e->failure) relaunch_when_ready(context.areas);
    return out;
  }
  return {};
}

}  // namespace tolvar::ui

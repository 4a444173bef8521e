#pragma once
// What the screen areas' engine-event handlers are given: the event, either
// one the engine published or the status change the pump makes from a status
// event, and the handler context.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "engine/events.h"
#include "ui/player/song_list.h"
#include "ui/shell/ui_event.h"

namespace tolvar::ui {

struct Areas;
class Call;

// The engine's status record as the screens see it: the galaxy it charted
// last, with the star list every screen addresses songs by. Read-only once
// made and shared by the latest-status field and the status changes.
struct EngineStatus {
  // Set after work that changed the library.
  bool flag = false;
  std::optional<std::int64_t> focus;
  std::shared_ptr<const engine::GalaxySnapshot> snapshot;
  // The star list of `snapshot`. Statuses that carry the same snapshot share
  // one list object, so a screen tells a new list from the old by identity.
  SharedSongList list;
};

// Made by the pump from a status event: the new status and the one before
// (absent for the first since start).
struct StatusChange {
  static constexpr int kKind = 55;
  std::shared_ptr<const EngineStatus> now;
  std::shared_ptr<const EngineStatus> before;
};

struct AreaEvent {
  std::variant<engine::EngineEvent, StatusChange> content;

  int kind() const;
  const engine::EngineEvent* engine_event() const { return std::get_if<engine::EngineEvent>(&content); }
  const StatusChange* status_change() const { return std::get_if<StatusChange>(&content); }
  // The engine event's content of kind T, when that is what this is.
  template <class T>
  const T* get() const {
    const auto* event = engine_event();
    return event ? event->get<T>() : nullptr;
  }
};

struct HandlerContext {
  Areas& areas;
  // The store worker couldn't open the library; read once per event.
  bool library_open_failed = false;
};

// A screen area's engine-event handler: keeps no reference to the event.
using AreaHandler = std::vector<UiEvent> (*)(const AreaEvent& event, const HandlerContext& context);

// The handler of the areas that hear no engine event.
std::vector<UiEvent> ignore_engine_event(const AreaEvent& event, const HandlerContext& context);

// "engine_error" with {"text": text}.
UiEvent engine_error_event(const std::string& text);

}  // namespace tolvar::ui

#pragma once
// The engine-event pump: thread "engine-events" takes the engine's events one
// by one, keeps the latest status, and hands each event to the handler of
// every screen area in a fixed order; their front-end events go into the
// outbox. A handler that fails costs only its own share of the event.

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/events.h"
#include "ui/shell/area_event.h"

namespace tolvar::ui {

struct AreaEntry {
  std::string_view name;
  AreaHandler handler;
};

// The nineteen rows, in the order the areas hear every event.
std::span<const AreaEntry> engine_event_table();

// The thread's body; returns only when the channel is closed.
void pump_engine_events(std::shared_ptr<engine::EventChannel> events, std::shared_ptr<Areas> areas);

// The engine's status carried by the event, moved out of it; none for every
// other kind.
std::optional<EngineStatus> take_engine_status(engine::EngineEvent& event);

// A status event becomes the status change (the latest status in `areas` is
// swapped for the new one); any other event passes unchanged.
AreaEvent apply_engine_event(Areas& areas, engine::EngineEvent event);

// The front-end events of all rows, in row order and, within a row, in the
// handler's order.
std::vector<UiEvent> fan_out_engine_event(const AreaEvent& event, const HandlerContext& context,
                                          std::span<const AreaEntry> rows);

// The rows named "player" or "galaxy", and all the others; each in table order.
std::pair<std::vector<AreaEntry>, std::vector<AreaEntry>> split_status_rows(std::span<const AreaEntry> table);

// One event through the whole pump: status, fan-out, outbox.
void handle_engine_event(Areas& areas, engine::EngineEvent event, std::span<const AreaEntry> table);

}  // namespace tolvar::ui

#include "ui/shell/event_pump.h"

#include <array>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "engine/job_queue.h"
#include "ui/shell/areas.h"

namespace tolvar::ui {

namespace {

constexpr std::array<AreaEntry, 19> kEngineEventTable = {{
    {"player", player_events},
    {"library", library_events},
    {"inbox", inbox_events},
    {"inbox2", inbox2_events},
    {"tags", tags_events},
    {"settings", settings_events},
    {"galaxy", galaxy_events},
    {"account", account_events},
    {"listen", listen_events},
    {"presence", presence_events},
    {"setup", ignore_engine_event},
    {"art", ignore_engine_event},
    {"visuals", ignore_engine_event},
    {"visualiser", visualiser_events},
    {"feedback", feedback_events},
    {"discover", ignore_engine_event},
    {"mini", ignore_engine_event},
    {"plugins", ignore_engine_event},
    {"listens", listens_events},
}};

void push_all(Areas& areas, std::vector<UiEvent> events) {
  for (auto& event : events) ui_outbox_push(areas, std::move(event));
}

}  // namespace

int AreaEvent::kind() const {
  if (const auto* event = engine_event()) return event->kind();
  return StatusChange::kKind;
}

std::vector<UiEvent> ignore_engine_event(const AreaEvent&, const HandlerContext&) { return {}; }

UiEvent engine_error_event(const std::string& text) { return UiEvent::named("engine_error", nlohmann::json{{"text", text}}); }

std::span<const AreaEntry> engine_event_table() { return kEngineEventTable; }

std::optional<EngineStatus> take_engine_status(engine::EngineEvent& event) {
  auto* galaxy = std::get_if<engine::EngineEvent::Galaxy>(&event.content);
  if (!galaxy) return std::nullopt;
  return EngineStatus{galaxy->flag, galaxy->focus, std::move(galaxy->snapshot), nullptr};
}

AreaEvent apply_engine_event(Areas& areas, engine::EngineEvent event) {
  auto status = take_engine_status(event);
  if (!status) return AreaEvent{std::move(event)};
  std::shared_ptr<const EngineStatus> last;
  {
    std::lock_guard lock(areas.core.status_lock);
    last = areas.core.latest_status;
  }
  // Only this thread replaces the status, so `last` is still the latest
  // below. The list is made outside the lock: a large library's takes a
  // moment. The same galaxy again keeps its list, so no screen sees a change.
  if (last && (!status->snapshot || last->snapshot == status->snapshot)) {
    status->list = last->list;
  } else if (status->snapshot) {
    status->list = song_list_of(*status->snapshot);
  }
  auto now = std::make_shared<const EngineStatus>(std::move(*status));
  std::shared_ptr<const EngineStatus> before;
  {
    std::lock_guard lock(areas.core.status_lock);
    before = std::exchange(areas.core.latest_status, now);
  }
  return AreaEvent{StatusChange{std::move(now), std::move(before)}};
}

std::vector<UiEvent> fan_out_engine_event(const AreaEvent& event, const HandlerContext& context,
                                          std::span<const AreaEntry> rows) {
  std::vector<UiEvent> out;
  for (const auto& row : rows) {
    try {
      auto events = row.handler(event, context);
      for (auto& e : events) out.push_back(std::move(e));
    } catch (const std::exception& e) {
      base::log_line(fmt::format("ui: the {} area panicked on an event ({}); the other areas heard it", row.name,
                                 e.what()));
    } catch (...) {
      base::log_line(fmt::format("ui: the {} area panicked on an event (); the other areas heard it", row.name));
    }
  }
  return out;
}

std::pair<std::vector<AreaEntry>, std::vector<AreaEntry>> split_status_rows(std::span<const AreaEntry> table) {
  std::pair<std::vector<AreaEntry>, std::vector<AreaEntry>> split;
  for (const auto& row : table) {
    (row.name == "player" || row.name == "galaxy" ? split.first : split.second).push_back(row);
  }
  return split;
}

void handle_engine_event(Areas& areas, engine::EngineEvent event, std::span<const AreaEntry> table) {
  try {
    AreaEvent area_event = apply_engine_event(areas, std::move(event));
    HandlerContext context{areas, engine::library_open_failed()};
    if (area_event.status_change()) {
      // The player and the galaxy show a status change before the other
      // areas start on it.
      auto [first, rest] = split_status_rows(table);
      push_all(areas, fan_out_engine_event(area_event, context, first));
      push_all(areas, fan_out_engine_event(area_event, context, rest));
    } else {
      push_all(areas, fan_out_engine_event(area_event, context, table));
    }
  } catch (const std::exception& e) {
    base::log_line(fmt::format("ui: handling an engine event panicked ({}); carrying on with the next one", e.what()));
  } catch (...) {
    base::log_line("ui: handling an engine event panicked (); carrying on with the next one");
  }
}

void pump_engine_events(std::shared_ptr<engine::EventChannel> events, std::shared_ptr<Areas> areas) {
  while (auto event = events->recv()) handle_engine_event(*areas, std::move(*event), engine_event_table());
}

}  // namespace tolvar::ui

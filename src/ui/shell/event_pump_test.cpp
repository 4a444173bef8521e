#include "ui/shell/event_pump.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/galaxy/galaxy_work.h"
#include "engine/job_queue.h"
#include "ui/shell/areas.h"

namespace tolvar::ui {
namespace {

using ::testing::ElementsAre;

std::shared_ptr<Areas> fresh_areas() {
  return build_areas(std::make_shared<engine::EventChannel>(), std::nullopt, std::nullopt);
}

std::vector<std::string> names(std::span<const AreaEntry> rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.emplace_back(row.name);
  return out;
}

TEST(EngineEventTable, NineteenAreasInTheirOrder) {
  EXPECT_THAT(names(engine_event_table()),
              ElementsAre("player", "library", "inbox", "inbox2", "tags", "settings", "galaxy", "account", "listen",
                          "presence", "setup", "art", "visuals", "visualiser", "feedback", "discover", "mini",
                          "plugins", "listens"));
  // The areas that hear no engine event never answer one.
  for (const auto& row : engine_event_table()) {
    if (row.handler != ignore_engine_event) continue;
    EXPECT_THAT(row.name, ::testing::AnyOf("setup", "art", "visuals", "discover", "mini", "plugins"));
  }
  auto [first, rest] = split_status_rows(engine_event_table());
  EXPECT_THAT(names(first), ElementsAre("player", "galaxy"));
  EXPECT_EQ(rest.size(), 17u);
  EXPECT_EQ(rest.front().name, "library");
  EXPECT_EQ(rest.back().name, "listens");
}

TEST(EngineErrorEvent, CarriesTheTextAlone) {
  EXPECT_EQ(engine_error_event("Can't play: x"), (UiEvent{UiEvent::Form::Named, "engine_error", R"({"text":"Can't play: x"})"}));
}

// Handlers whose behaviour the fan-out tests steer.
std::vector<UiEvent> says_a(const AreaEvent&, const HandlerContext&) {
  return {UiEvent::named("a", nlohmann::json(1)), UiEvent::named("a", nlohmann::json(2))};
}
std::vector<UiEvent> throws(const AreaEvent&, const HandlerContext&) { throw std::runtime_error("boom"); }
std::vector<UiEvent> says_b(const AreaEvent&, const HandlerContext& context) {
  return {UiEvent::named("b", nlohmann::json(context.library_open_failed))};
}

TEST(FanOut, AFailingAreaCostsOnlyItsOwnShare) {
  auto areas = fresh_areas();
  constexpr AreaEntry rows[] = {{"player", says_a}, {"library", throws}, {"inbox", says_b}};
  AreaEvent event{engine::EngineEvent(engine::EngineEvent::Error{"x"})};
  auto out = fan_out_engine_event(event, HandlerContext{*areas, true}, rows);
  EXPECT_THAT(out, ElementsAre(UiEvent::named("a", nlohmann::json(1)), UiEvent::named("a", nlohmann::json(2)),
                               UiEvent::named("b", nlohmann::json(true))));
}

TEST(LibraryArea, ShowsEngineErrorsWhileTheLibraryIsOpenAndRefusesTheShelfOtherwise) {
  auto areas = fresh_areas();
  AreaEvent error{engine::EngineEvent(engine::EngineEvent::Error{"The scan stopped."})};
  EXPECT_THAT(library_events(error, HandlerContext{*areas, false}), ElementsAre(engine_error_event("The scan stopped.")));
  const auto refused = library_events(error, HandlerContext{*areas, true});
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0], UiEvent::named("library_refused", nlohmann::json{{"text", "The scan stopped."}}));
  EXPECT_EQ(refused[1].name, "library_changed");
  AreaEvent progress{engine::EngineEvent(engine::EngineEvent::Progress{"scan", 1, 2, ""})};
  EXPECT_THAT(library_events(progress, HandlerContext{*areas, false}),
              ElementsAre(UiEvent::named("scan_progress", nlohmann::ordered_json{
                                                              {"stage", "scan"}, {"done", 1}, {"total", 2}, {"item", ""}})));
}

TEST(Pump, EventsReachTheOutboxInTheOrderTheyWerePublished) {
  engine::detail::reset_queue_state_for_test();
  auto areas = fresh_areas();
  auto channel = std::make_shared<engine::EventChannel>();
  channel->send(engine::EngineEvent::Error{"first"});
  channel->send(engine::EngineEvent::Progress{"scan", 0, 3, ""});
  channel->send(engine::EngineEvent::Error{"second"});
  channel->close();
  // Returns once the channel is closed and drained.
  pump_engine_events(channel, areas);

  std::vector<UiEvent> seen;
  attach_outbox_sink(*areas, [&](UiEvent e) { seen.push_back(std::move(e)); });
  // The Inbox hears the scan's progress too and reads its folder again.
  EXPECT_THAT(seen, ElementsAre(engine_error_event("first"),
                                UiEvent::named("scan_progress", nlohmann::ordered_json{
                                                                    {"stage", "scan"}, {"done", 0}, {"total", 3}, {"item", ""}}),
                                UiEvent::named("inbox_changed", nlohmann::json::object()),
                                engine_error_event("second")));
}

TEST(Pump, OtherEventsPassThroughWithoutTouchingTheStatus) {
  auto areas = fresh_areas();
  auto event = apply_engine_event(*areas, engine::EngineEvent::ScanEnded{false, 0, std::nullopt});
  EXPECT_EQ(event.kind(), engine::EngineEvent::ScanEnded::kKind);
  EXPECT_EQ(areas->core.latest_status, nullptr);
}

TEST(Pump, AGalaxyEventBecomesTheStatusChange) {
  auto areas = fresh_areas();
  auto first = std::make_shared<engine::GalaxySnapshot>();
  first->view.ids = {1};
  first->view.texts = {{"One", "Ana", "Ana/Blue", "/m/one.flac"}};
  auto one = apply_engine_event(*areas, engine::EngineEvent::Galaxy{true, 1, first});
  ASSERT_EQ(one.kind(), StatusChange::kKind);
  const auto* change = one.status_change();
  ASSERT_TRUE(change->now);
  EXPECT_EQ(change->before, nullptr);
  EXPECT_TRUE(change->now->flag);
  EXPECT_EQ(change->now->focus, 1);
  EXPECT_EQ(change->now->snapshot, first);
  ASSERT_TRUE(change->now->list);
  EXPECT_EQ(change->now->list->titles, std::vector<std::string>{"One"});
  EXPECT_EQ(areas->core.latest_status, change->now);

  // Each status change holds the one before; a new galaxy brings a new list.
  auto two = apply_engine_event(*areas, engine::EngineEvent::Galaxy{false, std::nullopt,
                                                                    std::make_shared<engine::GalaxySnapshot>(*first)});
  EXPECT_EQ(two.status_change()->before, change->now);
  EXPECT_NE(two.status_change()->now->list, change->now->list);
  EXPECT_EQ(areas->core.latest_status, two.status_change()->now);
}

}  // namespace
}  // namespace tolvar::ui

#include "ui/setup/setup_area.h"

#include <array>
#include <future>

#include <nlohmann/json.hpp>

#include "core/models/model_files.h"
#include "engine/settings/setup.h"
#include "ui/plugins/plugins_area.h"
#include "ui/setup/setup_tables.h"
#include "ui/shell/app_handle.h"
#include "ui/shell/areas.h"
#include "ui/shell/call.h"
#include "ui/shell/dispatch.h"
#include "ui/shell/outbox.h"
#include "ui/shell/ui_event.h"

namespace tolvar::ui {

namespace fs = std::filesystem;
using engine::settings::SetupState;

namespace {

std::shared_ptr<SetupState> setup_of(Areas& areas) {
  std::lock_guard lock(areas.setup.lock);
  return areas.setup.state;
}

void reply_view(Call& call) { call.reply_value(setup_view_state(*call.shell().areas)); }

// Runs `act` on the setup when there is one, then answers the view.
template <class F>
void with_setup(Call& call, F act) {
  if (auto setup = setup_of(*call.shell().areas)) act(*setup);
  reply_view(call);
}

void setup_choose(Call& call) {
  auto path = arg<std::string>(call, "path");
  if (!arg_ok(call, path)) return;
  const auto app = call.shell().app;
  if (!app) return call.reply_null();
  // The dialog lives on the event loop; this task waits for the user.
  auto chosen = std::make_shared<std::promise<std::optional<fs::path>>>();
  auto answer = chosen->get_future();
  app->choose_folder("Where should Tolvar keep your music?", engine::settings::nearest_existing_folder(*path),
                     [chosen](std::optional<fs::path> folder) { chosen->set_value(std::move(folder)); });
  const auto folder = answer.get();
  call.reply_value(json_opt_text(folder ? std::optional<std::string>(folder->string()) : std::nullopt));
}

void setup_inspect(Call& call) {
  auto path = arg<std::string>(call, "path");
  if (!arg_ok(call, path)) return;
  with_setup(call, [&](SetupState& s) { s.inspect(*path); });
}

void setup_pause_toggle(Call& call) {
  with_setup(call, [](SetupState& s) { s.download()->pause_toggle(); });
}

void setup_retry(Call& call) {
  with_setup(call, [](SetupState& s) { s.retry(); });
}

void setup_start(Call& call) {
  with_setup(call, [](SetupState& s) { s.start(); });
}

void setup_use_folder(Call& call) {
  auto path = arg<std::string>(call, "path");
  if (!arg_ok(call, path)) return;
  auto preset = arg<std::int32_t>(call, "preset");
  if (!arg_ok(call, preset)) return;
  with_setup(call, [&](SetupState& s) { s.use_folder(*path, *preset); });
}

void setup_view(Call& call) { reply_view(call); }

const std::array<CommandEntry, 7> kSetupCommands = {{
    {kSetupCommandSpecs[0], setup_choose},
    {kSetupCommandSpecs[1], setup_inspect},
    {kSetupCommandSpecs[2], setup_pause_toggle},
    {kSetupCommandSpecs[3], setup_retry},
    {kSetupCommandSpecs[4], setup_start},
    {kSetupCommandSpecs[5], setup_use_folder},
    {kSetupCommandSpecs[6], setup_view},
}};

}  // namespace

void start_setup(const std::shared_ptr<Areas>& areas, engine::Storage storage, std::string base) {
  const std::weak_ptr<Areas> weak = areas;
  // The event carries the view as a plain object (members by name); the
  // commands answer it in the view's own member order.
  auto notifier = [weak] {
    if (auto a = weak.lock()) ui_outbox_push(*a, UiEvent::named("setup_changed", nlohmann::json(setup_view_state(*a))));
  };
  auto relaunch = [weak] {
    if (auto a = weak.lock()) relaunch_when_ready(*a);
  };
  auto made = engine::settings::new_setup_state(std::move(storage), std::move(base), core::models::model_files(),
                                                std::move(notifier), std::move(relaunch));
  {
    std::lock_guard lock(areas->setup.lock);
    if (areas->setup.state) return;
    areas->setup.state = made;
  }
  made->retry();
}

nlohmann::ordered_json setup_view_state(Areas& areas) {
  const auto setup = setup_of(areas);
  return engine::settings::setup_view_json(setup ? setup->view() : engine::settings::empty_setup_view());
}

void exit_setup(Areas& areas) {
  if (auto setup = setup_of(areas)) setup->download()->exit();
}

bool dispatch_setup(Call call) { return dispatch_among(kSetupCommands, std::move(call)); }

}  // namespace tolvar::ui

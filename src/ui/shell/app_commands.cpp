#include "ui/shell/app_commands.h"

#include <array>

#include <nlohmann/json.hpp>

#include "ui/shell/areas.h"
#include "ui/shell/dispatch.h"
#include "ui/shell/links.h"
#include "ui/shell/shell_tables.h"

namespace tolvar::ui {

namespace {

void app_about(Call& call) {
  // Members in ascending order of their names: credits, then version.
  nlohmann::json view = nlohmann::json::object();
  view["version"] = call.shell().app_state->version;
  view["credits"] = nlohmann::json::array();
  for (std::size_t i = 0; i < kCreditCount; ++i) view["credits"].push_back(credit_json(i));
  call.reply_value(view);
}

void app_open_credit(Call& call) {
  auto i = arg<std::uint64_t>(call, "i");
  if (!arg_ok(call, i)) return;
  if (auto opened = open_link(*i, links_switched_off()); !opened) return call.reject(opened.error().text());
  call.reply_null();
}

void app_restart(Call& call) {
  relaunch_when_ready(*call.shell().areas);
  call.reply_null();
}

void app_state(Call& call) {
  const AppState& state = *call.shell().app_state;
  nlohmann::ordered_json view;
  view["start"] = state.start;
  view["note"] = state.note;
  view["version"] = state.version;
  view["start_in"] = state.start_in;
  call.reply_value(view);
}

void app_update(Call& call) {
  auto version = staged_update_version(*call.shell().areas);
  call.reply_value(version ? nlohmann::json(*version) : nlohmann::json(nullptr));
}

const std::array<CommandEntry, 5> kAppCommands = {{
    {kAppCommandSpecs[0], app_about},
    {kAppCommandSpecs[1], app_open_credit},
    {kAppCommandSpecs[2], app_restart},
    {kAppCommandSpecs[3], app_state},
    {kAppCommandSpecs[4], app_update},
}};

void bench_finish(Call& call) {
  // The value is neither kept nor logged; only its presence is checked.
  auto result = arg<nlohmann::json>(call, "result");
  if (!arg_ok(call, result)) return;
  call.reply_null();
}

const std::array<CommandEntry, 1> kBenchCommands = {{
    {kBenchCommandSpecs[0], bench_finish},
}};

}  // namespace

bool dispatch_app(Call call) { return dispatch_among(kAppCommands, std::move(call)); }

bool dispatch_bench(Call call) { return dispatch_among(kBenchCommands, std::move(call)); }

}  // namespace tolvar::ui

#include "ui/listen/listen_area.h"

#include <fmt/format.h>

#include <cmath>

#include "base/log.h"
#include "engine/job_queue.h"
#include "engine/jobs.h"
#include "engine/listening/listen_pass.h"
#include "engine/listening/listen_stop.h"
#include "engine/pass_runners.h"
#include "ui/listen/listen_tables.h"
#include "ui/shell/areas.h"
#include "ui/shell/call.h"
#include "ui/shell/dispatch.h"
#include "ui/shell/outbox.h"

namespace tolvar::ui {

using namespace engine::listening;

ListenArea::ListenArea() : wake(wake_listen_pass), answer(record_listen_answer) {}

std::string listen_status_text(const ListenStatus& status) {
  if (const auto* l = std::get_if<ListenListening>(&status)) {
    if (l->getting) return fmt::format("Getting song data · {} of {}", grouped(l->done), grouped(l->total));
    if (l->left == 1) return "Listening to 1 song in the background";
    return fmt::format("Listening to {} songs in the background", grouped(l->left));
  }
  if (const auto* p = std::get_if<ListenPaused>(&status)) return fmt::format("Listening paused · {} songs waiting", p->count);
  return "";
}

nlohmann::ordered_json listen_mode_view(ListenArea& area) {
  std::lock_guard lock(area.lock);
  nlohmann::ordered_json view;
  view["note"] = area.status ? listen_status_text(*area.status) : "";
  view["ask"] = nullptr;
  view["done"] = 0;
  view["total"] = 0;
  view["inbox"] = false;
  view["secs_left"] = 0;
  view["getting"] = false;
  if (!area.status) return view;
  if (const auto* a = std::get_if<ListenAsking>(&*area.status); a && !area.answered) {
    view["ask"] = fmt::format("Listening to {} songs will take {} on this computer.", grouped(a->count),
                              duration_words(a->secs));
  }
  if (const auto* l = std::get_if<ListenListening>(&*area.status)) {
    view["done"] = l->done;
    view["total"] = l->total;
    view["inbox"] = l->inbox;
    view["secs_left"] = std::isfinite(l->secs) ? l->secs : 0.0;
    view["getting"] = l->getting;
  }
  return view;
}

UiEvent listen_status_event(ListenArea& area) { return UiEvent::named("listen_status", listen_mode_view(area)); }

UiEvent listen_answer_apply(ListenArea& area, bool start) {
  {
    std::lock_guard lock(area.lock);
    area.answered = true;
  }
  // Outside the lock: the callback wakes the pass, whose status callback takes it.
  if (area.answer) area.answer(start);
  return listen_status_event(area);
}

void listen_status_sink(Areas& areas, const ListenStatus& status) {
  {
    std::lock_guard lock(areas.listen.lock);
    areas.listen.status = status;
    areas.listen.answered = false;
  }
  ui_outbox_push(areas, listen_status_event(areas.listen));
}

void listening_start(const std::shared_ptr<Areas>& areas, const std::filesystem::path& library,
                     const std::optional<std::filesystem::path>& data_folder,
                     const std::optional<std::filesystem::path>& models_folder, std::string version) {
  {
    std::lock_guard lock(areas->listen.folders_lock);
    areas->listen.data_folder = data_folder;
    areas->listen.models_folder = models_folder;
  }
  engine::sidecar_pass_spawn(library);
  if (!data_folder || !models_folder) {
    base::log_line("listening: no data or models folder from the host, so background listening isn't started");
    return;
  }
  ListenPassInputs inputs;
  inputs.library = library;
  inputs.models = *models_folder;
  inputs.data = *data_folder;
  // The shell's state outlives the pass: the areas are never torn down while
  // the process runs.
  std::weak_ptr<Areas> weak = areas;
  inputs.status = [weak](const ListenStatus& status) {
    if (auto held = weak.lock()) listen_status_sink(*held, status);
  };
  inputs.placed = [](std::vector<std::int64_t> ids) {
    engine::send_job(engine::Job{engine::Job::Placed{std::move(ids)}});
  };
  start_listen_pass(std::move(inputs), *data_folder, std::move(version));
}

namespace {

void listen_answer(Call& call) {
  auto start = arg<bool>(call, "start");
  if (!arg_ok(call, start)) return;
  Areas& areas = *call.shell().areas;
  UiEvent event = listen_answer_apply(areas.listen, *start);
  ui_outbox_push(areas, std::move(event));
  call.reply_value(listen_mode_view(areas.listen));
}

void listen_mode(Call& call) { call.reply_value(nlohmann::json(listen_mode_get())); }

void listen_set_mode(Call& call) {
  auto mode = arg<std::int64_t>(call, "mode");
  if (!arg_ok(call, mode)) return;
  save_listen_mode(*mode == 1 ? 1 : *mode == 2 ? 2 : 0);
  call.reply_value(nlohmann::json(listen_mode_get()));
}

void listen_status(Call& call) { call.reply_value(listen_mode_view(call.shell().areas->listen)); }

const std::array<CommandEntry, 4> kListenCommands = {{
    {kListenCommandSpecs[0], listen_answer},
    {kListenCommandSpecs[1], listen_mode},
    {kListenCommandSpecs[2], listen_set_mode},
    {kListenCommandSpecs[3], listen_status},
}};

}  // namespace

bool dispatch_listen(Call call) { return dispatch_among(kListenCommands, std::move(call)); }

std::vector<UiEvent> listen_events(const AreaEvent& event, const HandlerContext& context) {
  // A finished scan may have brought songs to hear, and files beside them.
  if (!event.get<engine::EngineEvent::ScanEnded>()) return {};
  if (context.areas.listen.wake) context.areas.listen.wake();
  if (context.areas.core.library_db) engine::sidecar_pass_spawn(*context.areas.core.library_db);
  return {};
}

}  // namespace tolvar::ui

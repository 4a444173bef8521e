#pragma once
// The background-listening screen: the last status the listening pass
// reported, whether the user answered its question, the host's folders for
// the pass, the screen's commands and its engine-event handler.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/listening/listen_status.h"
#include "ui/shell/area_event.h"

namespace tolvar::ui {

struct ListenArea {
  std::function<void()> wake;
  std::function<void(bool)> answer;

  std::mutex lock;
  std::optional<engine::listening::ListenStatus> status;
  bool answered = false;

  std::mutex folders_lock;
  std::optional<std::filesystem::path> data_folder;
  std::optional<std::filesystem::path> models_folder;

  ListenArea();
};

// The status line; empty for Idle and Asking.
std::string listen_status_text(const engine::listening::ListenStatus& status);
// The view the page shows, keys in the page's order.
nlohmann::ordered_json listen_mode_view(ListenArea& area);
UiEvent listen_status_event(ListenArea& area);
// Records the user's answer: the question goes at once, the pass is told.
UiEvent listen_answer_apply(ListenArea& area, bool start);
// The pass's status callback: keeps the status and sends the view to the page.
void listen_status_sink(Areas& areas, const engine::listening::ListenStatus& status);

// The shell's start: keeps the host's folders and starts the listening pass
// on the library, its statuses going to this screen and its heard songs to
// the store worker. Nothing without both folders.
void listening_start(const std::shared_ptr<Areas>& areas, const std::filesystem::path& library,
                     const std::optional<std::filesystem::path>& data_folder,
                     const std::optional<std::filesystem::path>& models_folder, std::string version);

// Takes the call when its name is one of the screen's commands.
bool dispatch_listen(Call call);

std::vector<UiEvent> listen_events(const AreaEvent& event, const HandlerContext& context);

}  // namespace tolvar::ui

#include "ui/library/library_area.h"

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_library(Call) { return false; }

std::vector<UiEvent> library_events(const AreaEvent& event, const HandlerContext& context) {
  // While the library couldn't be opened an engine error becomes the shelf's
  // refusal, which arrives with the shelf's own work.
  if (const auto* error = event.get<engine::EngineEvent::Error>(); error && !context.library_open_failed) {
    return {engine_error_event(error->text)};
  }
  return {};
}

}  // namespace tolvar::ui

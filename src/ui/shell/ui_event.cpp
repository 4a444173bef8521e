#include "ui/shell/ui_event.h"

#include <nlohmann/json.hpp>

namespace tolvar::ui {

UiEvent UiEvent::named(std::string name, const nlohmann::json& payload) {
  return UiEvent{Form::Named, std::move(name), payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

UiEvent UiEvent::named(std::string name, const nlohmann::ordered_json& payload) {
  return UiEvent{Form::Named, std::move(name),
                 payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

UiEvent UiEvent::cover_cache_reset() { return UiEvent{Form::CoverCacheReset, {}, {}}; }

}  // namespace tolvar::ui

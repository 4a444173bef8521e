#include "ui/plugins/plugins_area.h"

#include <nlohmann/json.hpp>

#include "ui/shell/call.h"

namespace tolvar::ui {

bool dispatch_plugins(Call) { return false; }

nlohmann::json json_opt_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace tolvar::ui

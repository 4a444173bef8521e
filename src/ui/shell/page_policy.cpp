#include "ui/shell/page_policy.h"

#include "ui/shell/command_intake.h"

namespace tolvar::ui {

Navigation navigation_policy(std::string_view uri) {
  return is_our_page(uri) || uri == "about:blank" ? Navigation::Follow : Navigation::Drop;
}

std::string_view blocked_loads_rules() {
  return R"([{"trigger":{"url-filter":"^https?:"},"action":{"type":"block"}}])";
}

bool devtools_enabled(const base::Env& env) { return env.get("TOLVAR_DEVTOOLS") == std::optional<std::string>("1"); }

}  // namespace tolvar::ui

#include "ui/shell/app_handle.h"

namespace tolvar::ui {

void AppHandle::evaluate_in_page(std::string, std::function<void(base::Result<std::string>)> done) {
  done(base::fail("no page here"));
}

void AppHandle::snapshot_page(std::filesystem::path, std::function<void(base::Result<void>)> done) {
  done(base::fail("no page here"));
}

bool event_name_allowed(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace tolvar::ui

#include "base/version.h"

#include <mutex>
#include <optional>

namespace tolvar::base {

namespace {

struct VersionSlot {
  std::mutex lock;
  std::optional<std::string> version;
};

// Never destroyed: crash reports read it while the process ends.
VersionSlot& slot() {
  static auto* const s = new VersionSlot;
  return *s;
}

}  // namespace

void set_app_version(std::string_view version) {
  auto& s = slot();
  std::lock_guard lock(s.lock);
  if (!s.version) s.version = std::string(version);
}

std::string app_version() {
  auto& s = slot();
  std::lock_guard lock(s.lock);
  return s.version.value_or("0.0.0");
}

namespace detail {
void reset_app_version_for_test() {
  auto& s = slot();
  std::lock_guard lock(s.lock);
  s.version.reset();
}
}  // namespace detail

}  // namespace tolvar::base

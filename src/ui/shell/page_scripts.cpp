#include "ui/shell/page_scripts.h"

namespace tolvar::ui {

// The receiver itself is written by the build from the page's own source
// (page_receiver.cpp.in).

std::string_view event_delivery_body() {
  return R"js(const box = (window.__tolvar_events ??= { queue: [] });
const event = { name, payload: JSON.parse(payload) };
if (box.deliver) box.deliver(event); else box.queue.push(event);
)js";
}

}  // namespace tolvar::ui

#include "ui/shell/page_scripts.h"

namespace tolvar::ui {

std::string_view event_receiver_script() {
  return R"js((() => {
  const box = (window.__tolvar_events ??= { queue: [] });
  const listeners = new Map();
  const call = (handler, payload) => {
    try {
      handler(payload);
    } catch (error) {
      console.error(error);
    }
  };
  box.deliver = (event) => {
    const handlers = listeners.get(event.name);
    if (handlers && handlers.size > 0) {
      for (const handler of [...handlers]) call(handler, event.payload);
    } else {
      box.queue.push(event);
    }
  };
  box.listen = (name, handler) => {
    let handlers = listeners.get(name);
    if (!handlers) listeners.set(name, (handlers = new Set()));
    handlers.add(handler);
    const waiting = box.queue.filter((event) => event.name === name);
    box.queue = box.queue.filter((event) => event.name !== name);
    for (const event of waiting) call(handler, event.payload);
    return () => handlers.delete(handler);
  };
})();
)js";
}

std::string_view event_delivery_body() {
  return R"js(const box = (window.__tolvar_events ??= { queue: [] });
const event = { name, payload: JSON.parse(payload) };
if (box.deliver) box.deliver(event); else box.queue.push(event);
)js";
}

}  // namespace tolvar::ui

#include "ui/shell/outbox.h"

#include <utility>

#include "base/log.h"
#include "ui/shell/areas.h"

namespace tolvar::ui {

void ui_outbox_push(Areas& areas, UiEvent event) {
  auto& outbox = areas.core.outbox;
  std::unique_lock lock(outbox.lock);
  if (!outbox.sink) {
    outbox.queue.push_back(std::move(event));
    return;
  }
  auto sink = outbox.sink;
  lock.unlock();
  (*sink)(std::move(event));
}

void attach_outbox_sink(Areas& areas, OutboxSink sink) {
  auto shared = std::make_shared<const OutboxSink>(std::move(sink));
  std::deque<UiEvent> waiting;
  {
    std::lock_guard lock(areas.core.outbox.lock);
    areas.core.outbox.sink = shared;
    waiting.swap(areas.core.outbox.queue);
  }
  for (auto& event : waiting) (*shared)(std::move(event));
}

OutboxSink page_sink(AppHandlePtr app, std::shared_ptr<CoverServer> covers) {
  return [app = std::move(app), covers = std::move(covers)](UiEvent event) {
    switch (event.form) {
      case UiEvent::Form::Named:
        app->emit(event.name, event.payload);
        break;
      case UiEvent::Form::CoverCacheReset:
        // Nothing reaches the page: the next requests resolve afresh.
        if (covers) clear_cover_cache(*covers);
        break;
    }
  };
}

void relaunch_when_ready(Areas& areas) {
  auto& slot = areas.core.relaunch;
  std::unique_lock lock(slot.lock);
  if (!slot.action) {
    slot.pending.store(true);
    base::log_line("ui: a relaunch was asked before the window was up; it runs once it is");
    return;
  }
  auto action = slot.action;
  lock.unlock();
  (*action)();
}

void install_relaunch(Areas& areas, RelaunchAction action) {
  auto shared = std::make_shared<const RelaunchAction>(std::move(action));
  bool was_pending = false;
  {
    std::lock_guard lock(areas.core.relaunch.lock);
    areas.core.relaunch.action = shared;
    was_pending = areas.core.relaunch.pending.exchange(false);
  }
  if (was_pending) {
    base::log_line("ui: relaunching as asked before the window was up");
    (*shared)();
  }
}

RelaunchAction relaunch_now(AppHandlePtr app, std::function<bool()> relaunch_request) {
  return [app = std::move(app), relaunch_request = std::move(relaunch_request)] {
    base::log_line("ui: relaunching Tolvar");
    if (relaunch_request) relaunch_request();
    app->request_exit(0);
  };
}

}  // namespace tolvar::ui

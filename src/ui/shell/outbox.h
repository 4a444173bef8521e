#pragma once
// The event outbox: the only road from the back end to the page. Any thread
// may push at any time; until the main window's set-up attaches the page's
// sink, events wait in push order, and none is lost.
//
// The relaunch has the same gap: it needs the application handle, so a
// relaunch asked before the window exists waits until set-up installs it.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "ui/shell/app_handle.h"
#include "ui/shell/ui_event.h"

namespace tolvar::ui {

struct Areas;
class CoverServer;

using OutboxSink = std::function<void(UiEvent)>;
using RelaunchAction = std::function<void()>;

struct Outbox {
  std::mutex lock;
  std::deque<UiEvent> queue;
  std::shared_ptr<const OutboxSink> sink;
};

struct RelaunchSlot {
  std::mutex lock;
  std::shared_ptr<const RelaunchAction> action;
  // Changed only while the lock is held.
  std::atomic<bool> pending{false};
};

// Hands the event to the sink (outside the lock), or queues it.
void ui_outbox_push(Areas& areas, UiEvent event);

// Installs the sink and hands it the queued events in order.
void attach_outbox_sink(Areas& areas, OutboxSink sink);

// The sink the main window's set-up attaches: named events go to the page
// through the shell (dropped silently when it refuses them); a cover-cache
// reset empties the cover cache and reaches no page.
OutboxSink page_sink(AppHandlePtr app, std::shared_ptr<CoverServer> covers = nullptr);

// Runs the relaunch now when the action is installed, else remembers it.
void relaunch_when_ready(Areas& areas);

// Installs the action, and runs it at once when a relaunch was asked before.
void install_relaunch(Areas& areas, RelaunchAction action);

// The action set-up installs: logs, notes the relaunch for the exit, and asks
// the application to end its event loop with code 0.
RelaunchAction relaunch_now(AppHandlePtr app, std::function<bool()> relaunch_request);

}  // namespace tolvar::ui

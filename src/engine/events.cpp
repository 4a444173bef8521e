#include "engine/events.h"

#include <atomic>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "engine/job_queue.h"

namespace tolvar::engine {

namespace {

// Never destroyed: threads may still publish while the process exits.
std::atomic<std::shared_ptr<EventChannel>>& sink_slot() {
  static auto* const slot = new std::atomic<std::shared_ptr<EventChannel>>();
  return *slot;
}

// Where start-up leaves the channel for the shell's pump.
struct ChannelSlot {
  std::mutex lock;
  std::shared_ptr<EventChannel> channel;
};
ChannelSlot& channel_slot() {
  static auto* const slot = new ChannelSlot;
  return *slot;
}

// None, or Some with the quoted text, as the log has always shown them.
std::string optional_debug(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({:?})", *text) : std::string("None");
}

void log_for_kind(const EngineEvent& event) {
  using base::log_line;
  if (auto* e = event.get<EngineEvent::LibraryRefused>()) {
    log_line(fmt::format("library refused: {}", e->text));
  } else if (auto* e = event.get<EngineEvent::Progress>()) {
    // Only the ends of a stage: the steps between would flood the log.
    if (e->done == 0 || e->done == e->total) log_line(fmt::format("progress: {} {}/{}", e->stage, e->done, e->total));
  } else if (auto* e = event.get<EngineEvent::ScanEnded>()) {
    set_scan_running(false);
    log_line(fmt::format("scan ended: cancelled={} filed={} error={}", e->cancelled, e->filed,
                         optional_debug(e->error)));
  } else if (auto* e = event.get<EngineEvent::AddEnded>()) {
    log_line(fmt::format("add ended: {}: {}({:?})", e->name, e->ok ? "Ok" : "Err", e->outcome));
  } else if (auto* e = event.get<EngineEvent::Error>()) {
    log_line(fmt::format("error: {}", e->text));
  }
}

}  // namespace

int EngineEvent::kind() const {
  return std::visit([](const auto& e) { return std::decay_t<decltype(e)>::kKind; }, content);
}

void set_event_sink(std::shared_ptr<EventChannel> sink) {
  std::shared_ptr<EventChannel> none;
  sink_slot().compare_exchange_strong(none, std::move(sink));
}

void create_event_channel() {
  auto channel = std::make_shared<EventChannel>();
  {
    auto& slot = channel_slot();
    std::lock_guard lock(slot.lock);
    slot.channel = channel;
  }
  set_event_sink(std::move(channel));
}

std::shared_ptr<EventChannel> take_event_channel() {
  auto& slot = channel_slot();
  std::lock_guard lock(slot.lock);
  return std::exchange(slot.channel, nullptr);
}

void publish_event(EngineEvent event) {
  log_for_kind(event);
  if (auto sink = sink_slot().load()) sink->send(std::move(event));
}

namespace detail {
void clear_event_sink_for_test() {
  sink_slot().store(nullptr);
  auto& slot = channel_slot();
  std::lock_guard lock(slot.lock);
  slot.channel.reset();
}
}  // namespace detail

}  // namespace tolvar::engine

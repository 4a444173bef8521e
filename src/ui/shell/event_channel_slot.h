#pragma once
// The slot in which start-up leaves the engine event channel for the UI run:
// start-up installs the engine's event sink on a channel and puts the same
// channel here; the UI run takes it out and gives it to thread
// "engine-events", so that events published while the engine starts wait in
// it until the pump runs.

#include <memory>

#include "engine/events.h"

namespace tolvar::ui {

// Replaces (and drops) whatever the slot held.
void store_event_channel(std::shared_ptr<engine::EventChannel> channel);

// Takes the channel out, leaving the slot empty; null when it was empty.
std::shared_ptr<engine::EventChannel> take_event_channel();

}  // namespace tolvar::ui

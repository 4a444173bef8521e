#pragma once
// The start-up quiet gate: start-up holds it just before the engine starts
// and the shell releases it once the window is up. Heavy background work
// waits while it is held, each up to a limit of its own, so the window
// appears before the processor is busy.

#include <chrono>
#include <string_view>

namespace tolvar::base {

void hold_background_work();
// Opens the gate and wakes every waiter; an open gate stays as it is.
void release_background_work();
// True once the gate is open, false when `limit` passed with it still held.
bool wait_for_background_work(std::chrono::milliseconds limit);

// Waits while the gate is held, at most `deadline`; the time spent.
std::chrono::nanoseconds wait_background_gate(std::chrono::nanoseconds deadline);

// How long heavy galaxy work waits for the window: 3 s unless a test set
// another limit.
inline constexpr std::chrono::seconds kWindowWaitLimit{3};
std::chrono::nanoseconds window_wait_limit();
void set_window_wait_limit(std::chrono::nanoseconds limit);

// Waits for the gate up to the window limit. A wait of 1 ms or more is
// logged as "perf: {name} waited {ms} ms for the window" and answers true.
bool wait_for_window(std::string_view name);

}  // namespace tolvar::base

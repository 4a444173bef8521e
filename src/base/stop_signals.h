#pragma once
// Ctrl-C and a polite kill (SIGINT, SIGTERM) end the program through its exit
// steps, whenever they come: during start-up, while the window is up or while
// it closes. Both are blocked in every thread and taken from a signalfd by
// one thread, "signals", so no thread is ever interrupted by them and the
// process is never ended by their default action.

#include <signal.h>

#include <functional>

namespace tolvar::base {

// Blocks both signals for the calling thread and every thread it starts
// later, remembering the mask before. Safe before main (some shared
// libraries start threads while they are being loaded: the program blocks
// the signals ahead of them). A second call does nothing.
void block_stop_signals();

// Blocks them (when not yet) and starts thread "signals". Call it first in
// main. A second call does nothing.
void watch_stop_signals();

// A stop signal has arrived since the start.
bool stop_requested();

// What thread "signals" runs at each stop signal, after noting it and
// logging "exit: asked to stop by a signal". Replaces the one before; empty
// for none. Once this returns, the one replaced is no longer running.
void on_stop_signal(std::function<void()> handler);

// The signal mask the process had before watch_stop_signals: programs
// started from here get it back, so that they can be stopped as usual.
sigset_t mask_for_children();

namespace detail {
// Tests only: runs what a stop signal runs, without a signal.
void deliver_stop_for_test();
}  // namespace detail

}  // namespace tolvar::base

#pragma once
// One process per data folder. The first takes an exclusive advisory lock on
// `instance.lock` and tells its state in `instance.pid`; a later launch reads
// that state and asks the running one for its window (`instance.raise`),
// waits for a closing one, or gives up, and then exits.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolvar::app {

// The state words of `instance.pid`, numbered as written.
enum class InstanceState : std::uint8_t { Starting = 0, Ready = 1, Closing = 2 };
std::string_view instance_state_word(InstanceState state);

// An unsigned 32-bit decimal number: one optional leading "+", then digits
// only, no overflow.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

// The owner as `instance.pid` names it: its id ("?" when the first piece is
// no number) and its state (none for any other word, or none at all).
struct InstanceOwner {
  std::string id;
  std::optional<InstanceState> state;
  friend bool operator==(const InstanceOwner&, const InstanceOwner&) = default;
};
InstanceOwner read_instance_owner(std::string_view pid_text);

// True when this process may go on starting, false when it must exit.
bool single_instance();

// Takes the lock on `data`/instance.lock, retrying every 200 ms until the
// deadline when one is given. True when taken (the state is then
// "starting"), false when another process holds it, or the error that kept
// the lock from being tried.
base::Result<bool> try_instance_lock(const std::filesystem::path& data,
                                     std::optional<std::chrono::steady_clock::time_point> deadline);

// Rewrites `instance.pid` with the own process id and the state's word; only
// while this process holds the lock.
void write_instance_state(InstanceState state);

// Asks the owner of `data` for its window: the own id into `instance.raise`.
void request_raise(const std::filesystem::path& data);

// Drops a raise request left from before and says "ready".
void mark_instance_ready();

// True when a later launch asked for the window since the last call; the
// request is taken away.
bool take_raise_request();

// Closes the lock file, so that the data folder is free for the next
// process (the relaunch hands over this way).
void release_instance_lock();

}  // namespace tolvar::app

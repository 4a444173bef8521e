#pragma once
// What the player tells the background listen pass: whether music plays and
// which file, so that the pass can keep out of the way of playback.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar::engine::listening {

struct ListenPlayingNote {
  std::atomic<bool> playing{false};
  // playing_path_hash of the playing file; 0 when none.
  std::atomic<std::uint64_t> path_hash{0};
  std::mutex path_lock;
  std::optional<std::string> path;
  // Set by the listen pass from its own measurement of the machine: it pauses
  // while music plays.
  std::atomic<bool> pause_while_playing{false};
};

// The process-wide one.
ListenPlayingNote& listen_playing_note();

// SipHash-1-3 of the path's bytes (zero key), lowest bit set so it is never 0.
std::uint64_t playing_path_hash(std::string_view path);

// Wakes a listen pass that waits for playback to stop, so it looks again at
// once.
void wake_listen_pass();

}  // namespace tolvar::engine::listening

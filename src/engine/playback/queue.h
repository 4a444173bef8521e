#pragma once
// The play queue: what the user asked to hear next, what was heard, and which
// songs autoplay already used this cycle. When the queue runs dry autoplay
// picks the song nearest to the one that just played on the sound or words
// map. The queue knows only entry indices: rows of the player's song list.

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tolvar::engine::playback {

// A row's song: its file path, or none for a star that isn't a library song.
using SongSlot = std::optional<std::string>;
using MapPosition = std::array<float, 3>;

// Views over the player's shared song list for one pick; nothing is copied.
struct AutoplayContext {
  std::span<const SongSlot> slots;
  // One byte per row; a row past its end counts as playable.
  std::span<const std::uint8_t> playable;
  std::span<const MapPosition> positions;
  std::uint64_t placed = 0;
  std::uint64_t total = 0;
  std::int32_t current = -1;
  std::uint8_t repeat = 0;  // 0 off, 1 all, 2 one
};

struct Pick {
  bool found = false;
  std::uint64_t index = 0;
  bool from_queue = false;
  friend bool operator==(const Pick&, const Pick&) = default;
};

struct Back {
  enum class Kind { Restart, Previous, Nothing };
  Kind kind = Kind::Nothing;
  std::uint64_t index = 0;
  friend bool operator==(const Back&, const Back&) = default;
};

struct QueueSnapshot {
  std::vector<std::uint64_t> upcoming;
  std::vector<std::uint64_t> history;
};

inline constexpr std::size_t kHistoryCap = 500;

class PlayQueue {
 public:
  void mark_ended();
  Pick next_pick(const AutoplayContext& ctx);
  std::vector<std::uint64_t> up_next(const AutoplayContext& ctx, std::int32_t current, std::size_t n) const;
  bool add(std::uint64_t index, bool at_front, std::uint64_t total);
  void play_from(std::span<const std::uint64_t> indices);
  void remove_checked(std::size_t position, std::uint64_t index);
  std::optional<std::uint64_t> remove_at(std::size_t position);
  void clear();
  std::size_t len() const;
  QueueSnapshot snapshot() const;
  // Records that the row starts; answers "{display} · file not found" for the
  // caller's message when the row has no file.
  std::string note_played(std::uint64_t index, std::string_view display);
  Back back(double seconds_played);
  // After the song list was rebuilt: the queue and the current row follow
  // their songs to their new rows; answers the new current row (-1 when gone).
  std::int32_t remap(std::span<const SongSlot> old_list, std::span<const SongSlot> new_list, std::int32_t current);

 private:
  mutable std::mutex lock_;
  std::deque<std::uint64_t> upcoming_;
  std::deque<std::uint64_t> history_;
  std::unordered_set<std::uint64_t> played_;
  bool ended_ = false;
};

// The "repeat" preference, 0..2.
std::uint8_t repeat_pref();
void set_repeat_pref(std::uint8_t mode);

}  // namespace tolvar::engine::playback

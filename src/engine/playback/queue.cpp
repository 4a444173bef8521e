#include "engine/playback/queue.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/settings/synced_prefs.h"
#include "engine/settings/view_prefs.h"

namespace tolvar::engine::playback {

namespace {

bool candidate(const AutoplayContext& ctx, std::uint64_t i, std::uint64_t below) {
  if (static_cast<std::int64_t>(i) == ctx.current || i >= below) return false;
  if (i >= ctx.slots.size() || !ctx.slots[i]) return false;
  return i >= ctx.playable.size() || ctx.playable[i] != 0;
}

bool placed(const AutoplayContext& ctx, std::int64_t i) {
  return i >= 0 && static_cast<std::uint64_t>(i) < ctx.placed && static_cast<std::uint64_t>(i) < ctx.positions.size();
}

// The candidate nearest to `from` for which `allowed` holds; ties go to the
// lower row.
template <class Allowed>
std::optional<std::uint64_t> nearest(const AutoplayContext& ctx, std::uint64_t from, Allowed allowed) {
  const MapPosition p = ctx.positions[from];
  std::optional<std::uint64_t> best;
  float best_d = 0.0f;
  const std::uint64_t n = std::min<std::uint64_t>(ctx.positions.size(), ctx.placed);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!candidate(ctx, i, ctx.placed) || !allowed(i)) continue;
    const MapPosition& q = ctx.positions[i];
    const float dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
    const float d = dx * dx + dy * dy + dz * dz;
    // Floats in their total order: a NaN distance never wins over a number.
    if (!best || std::strong_order(d, best_d) < 0) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

template <class Allowed>
std::optional<std::uint64_t> walk(const AutoplayContext& ctx, std::int64_t from, Allowed allowed) {
  for (std::uint64_t i = static_cast<std::uint64_t>(from + 1); i < ctx.total; ++i) {
    if (candidate(ctx, i, ctx.total) && allowed(i)) return i;
  }
  return std::nullopt;
}

}  // namespace

void PlayQueue::mark_ended() {
  std::lock_guard lock(lock_);
  ended_ = true;
}

Pick PlayQueue::next_pick(const AutoplayContext& ctx) {
  std::lock_guard lock(lock_);
  const std::int64_t cur = ctx.current;
  const bool ended = std::exchange(ended_, false);
  if (cur >= 0 && ctx.repeat == 2 && ended) return {true, static_cast<std::uint64_t>(cur), true};
  if (!upcoming_.empty()) {
    const std::uint64_t front = upcoming_.front();
    upcoming_.pop_front();
    if (ctx.repeat == 1) upcoming_.push_back(front);
    return {true, front, true};
  }
  if (cur < 0) return {};
  const auto unplayed = [&](std::uint64_t i) { return !played_.contains(i); };
  if (placed(ctx, cur)) {
    const auto from = static_cast<std::uint64_t>(cur);
    if (auto i = nearest(ctx, from, unplayed)) return {true, *i, false};
    // Every placed song was heard: a new cycle starts with the nearest one.
    auto again = nearest(ctx, from, [](std::uint64_t) { return true; });
    played_.clear();
    return again ? Pick{true, *again, false} : Pick{};
  }
  if (auto i = walk(ctx, cur, unplayed)) return {true, *i, false};
  return {};
}

std::vector<std::uint64_t> PlayQueue::up_next(const AutoplayContext& ctx, std::int32_t current, std::size_t n) const {
  std::lock_guard lock(lock_);
  std::vector<std::uint64_t> out;
  std::int64_t last = current;
  const auto allowed = [&](std::uint64_t i) {
    return static_cast<std::int64_t>(i) != last && static_cast<std::int64_t>(i) != current && !played_.contains(i) &&
           std::ranges::find(out, i) == out.end();
  };
  AutoplayContext view = ctx;
  while (out.size() < n) {
    // The candidate rule leaves out the context's current row; the preview
    // leaves out the row it starts from and each row it chose instead.
    view.current = -1;
    std::optional<std::uint64_t> next;
    if (placed(view, last)) {
      next = nearest(view, static_cast<std::uint64_t>(last), allowed);
    } else {
      next = walk(view, last, allowed);
    }
    if (!next) break;
    out.push_back(*next);
    last = static_cast<std::int64_t>(*next);
  }
  return out;
}

bool PlayQueue::add(std::uint64_t index, bool at_front, std::uint64_t total) {
  if (index >= total) return false;
  std::lock_guard lock(lock_);
  std::erase(upcoming_, index);
  if (at_front) {
    upcoming_.push_front(index);
  } else {
    upcoming_.push_back(index);
  }
  return true;
}

void PlayQueue::play_from(std::span<const std::uint64_t> indices) {
  std::lock_guard lock(lock_);
  upcoming_.assign(indices.begin(), indices.end());
}

void PlayQueue::remove_checked(std::size_t position, std::uint64_t index) {
  std::lock_guard lock(lock_);
  if (position < upcoming_.size() && upcoming_[position] == index) {
    upcoming_.erase(upcoming_.begin() + static_cast<std::ptrdiff_t>(position));
  }
}

std::optional<std::uint64_t> PlayQueue::remove_at(std::size_t position) {
  std::lock_guard lock(lock_);
  if (position >= upcoming_.size()) return std::nullopt;
  const std::uint64_t index = upcoming_[position];
  upcoming_.erase(upcoming_.begin() + static_cast<std::ptrdiff_t>(position));
  return index;
}

void PlayQueue::clear() {
  std::lock_guard lock(lock_);
  upcoming_.clear();
}

std::size_t PlayQueue::len() const {
  std::lock_guard lock(lock_);
  return upcoming_.size();
}

QueueSnapshot PlayQueue::snapshot() const {
  std::lock_guard lock(lock_);
  return {{upcoming_.begin(), upcoming_.end()}, {history_.begin(), history_.end()}};
}

std::string PlayQueue::note_played(std::uint64_t index, std::string_view display) {
  std::lock_guard lock(lock_);
  if (history_.empty() || history_.back() != index) history_.push_back(index);
  while (history_.size() > kHistoryCap) history_.pop_front();
  played_.insert(index);
  return fmt::format("{} · file not found", display);
}

Back PlayQueue::back(double seconds_played) {
  std::lock_guard lock(lock_);
  if (seconds_played > 3.0) return {Back::Kind::Restart, 0};
  if (!history_.empty()) history_.pop_back();
  if (history_.empty()) return {};
  const std::uint64_t previous = history_.back();
  history_.pop_back();
  return {Back::Kind::Previous, previous};
}

std::int32_t PlayQueue::remap(std::span<const SongSlot> old_list, std::span<const SongSlot> new_list,
                              std::int32_t current) {
  std::unordered_map<std::string_view, std::uint64_t> rows;
  rows.reserve(new_list.size());
  for (std::uint64_t i = 0; i < new_list.size(); ++i) {
    if (new_list[i]) rows.try_emplace(*new_list[i], i);
  }
  const auto moved = [&](std::int64_t old) -> std::optional<std::uint64_t> {
    if (old < 0 || static_cast<std::uint64_t>(old) >= old_list.size() || !old_list[old]) return std::nullopt;
    const auto it = rows.find(*old_list[old]);
    if (it == rows.end()) return std::nullopt;
    return it->second;
  };
  std::lock_guard lock(lock_);
  std::deque<std::uint64_t> kept;
  for (std::uint64_t old : upcoming_) {
    if (auto now = moved(static_cast<std::int64_t>(old))) kept.push_back(*now);
  }
  upcoming_ = std::move(kept);
  played_.clear();
  const auto now = moved(current);
  return now ? static_cast<std::int32_t>(*now) : -1;
}

std::uint8_t repeat_pref() {
  const auto value = settings::view_pref("repeat");
  if (!value || !value->is_number_integer()) return 0;
  if (value->is_number_unsigned()) return static_cast<std::uint8_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), 2));
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value->get<std::int64_t>(), 0, 2));
}

void set_repeat_pref(std::uint8_t mode) { settings::set_view_pref("repeat", mode); }

}  // namespace tolvar::engine::playback

// An album shown as a physical record: its look (one JSON text the record
// visuals own; only its size and shape are checked here) and one picture per
// slot of the package, both keyed by the album key.

#include "core/store/visuals.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "core/store/store.h"

namespace tolvar::core::store {

namespace {

constexpr std::array<std::string_view, 8> kNamedSlots = {"front", "back", "inside", "insert",
                                                         "vinyl", "spine", "lpA",    "lpB"};

// Where a slot sits in the package: the front first, the later discs last.
int slot_rank(std::string_view slot) {
  static constexpr std::array<std::pair<std::string_view, int>, 9> kRanks = {{
      {"front", 0}, {"back", 1}, {"inside", 2}, {"insert", 3}, {"disc1", 4},
      {"lpA", 5}, {"lpB", 6}, {"vinyl", 7}, {"spine", 8},
  }};
  for (const auto& [name, rank] : kRanks) {
    if (name == slot) return rank;
  }
  return 9;
}

std::string crop_text(const std::array<float, 4>& c) { return fmt::format("{},{},{},{}", c[0], c[1], c[2], c[3]); }

std::optional<float> parse_float(std::string_view s) {
  // A plus sign is a number's own; from_chars takes only the minus.
  if (s.starts_with('+') && !s.substr(1).starts_with('-')) s.remove_prefix(1);
  float v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::uint32_t pixels(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

Result<void> check_look(Store& store, std::string_view look) {
  if (look.size() > kMaxLookBytes) return base::fail(fmt::format("look JSON is {} bytes (max {})", look.size(), kMaxLookBytes));
  const bool shaped = TRY(store.db().query_one<bool>(
      "SELECT json_valid(?1) AND json_type(?1) = 'object' AND coalesce(json_type(?1, '$.v'), '') = 'integer'", look));
  if (!shaped) return base::fail("look JSON must be an object with a version \"v\"");
  return {};
}

bool is_visual_slot(std::string_view slot) {
  if (std::ranges::find(kNamedSlots, slot) != kNamedSlots.end()) return true;
  if (!slot.starts_with("disc")) return false;
  std::string_view number = slot.substr(4);
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return false;
  unsigned disc = 0;
  for (const char c : number) {
    if (c < '0' || c > '9') return false;
    disc = disc * 10 + static_cast<unsigned>(c - '0');
    if (disc > 99) return false;
  }
  return disc >= 1;
}

std::optional<std::array<float, 4>> parse_crop(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::array<float, 4> crop{};
  std::string_view rest = *text;
  for (std::size_t i = 0;; ++i) {
    const auto comma = rest.find(',');
    const auto v = parse_float(rest.substr(0, comma));
    if (!v || i >= crop.size()) return std::nullopt;
    crop[i] = *v;
    if (comma == std::string_view::npos) return i == crop.size() - 1 ? std::optional(crop) : std::nullopt;
    rest.remove_prefix(comma + 1);
  }
}

Result<void> Store::set_album_look(std::string_view album_key, std::string_view look, bool share) {
  TRY(check_look(*this, look));
  TRY(db_.execute(
      "INSERT INTO album_visual (album_key, look, share, at) VALUES (?1, ?2, ?3, ?4)"
      " ON CONFLICT (album_key) DO UPDATE SET look = excluded.look, share = excluded.share, at = excluded.at",
      album_key, look, share, base::clock().unix_seconds()));
  return {};
}

Result<AlbumVisual> Store::album_visual(std::string_view album_key) {
  AlbumVisual visual;
  {
    auto st = TRY(db_.prepare_cached("SELECT look, share FROM album_visual WHERE album_key = ?1"));
    TRY(st->bind(1, album_key));
    if (TRY(st->step())) {
      visual.look = st->text(0);
      visual.share = st->int64(1) != 0;
    }
  }
  auto st = TRY(db_.prepare_cached(
      "SELECT slot, source, path, url, w, h, crop, at FROM album_visual_slot WHERE album_key = ?1"));
  TRY(st->bind(1, album_key));
  while (TRY(st->step())) {
    visual.slots.push_back({st->text(0), st->text(1), st->opt_text(2), st->opt_text(3), pixels(st->int64(4)),
                            pixels(st->int64(5)), parse_crop(st->opt_text(6)), st->int64(7)});
  }
  std::ranges::sort(visual.slots, [](const VisualSlot& a, const VisualSlot& b) {
    const int ra = slot_rank(a.slot);
    const int rb = slot_rank(b.slot);
    return ra != rb ? ra < rb : a.slot < b.slot;
  });
  return visual;
}

Result<void> Store::set_visual_slot(std::string_view album_key, const VisualSlot& slot) {
  if (!is_visual_slot(slot.slot)) return base::fail(fmt::format("unknown visuals slot {}", slot.slot));
  const std::optional<std::string> crop = slot.crop ? std::optional(crop_text(*slot.crop)) : std::nullopt;
  TRY(db_.execute(
      "INSERT INTO album_visual_slot (album_key, slot, source, path, url, w, h, crop, at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"
      " ON CONFLICT (album_key, slot) DO UPDATE SET source = excluded.source, path = excluded.path,"
      " url = excluded.url, w = excluded.w, h = excluded.h, crop = excluded.crop, at = excluded.at",
      album_key, slot.slot, slot.source, slot.path, slot.url, static_cast<std::int64_t>(slot.w),
      static_cast<std::int64_t>(slot.h), crop, base::clock().unix_seconds()));
  return {};
}

Result<void> Store::clear_visual_slot(std::string_view album_key, std::string_view slot) {
  TRY(db_.execute("DELETE FROM album_visual_slot WHERE album_key = ?1 AND slot = ?2", album_key, slot));
  return {};
}

}  // namespace tolvar::core::store

#include "engine/library/panels.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"

namespace tolvar::engine::library {

namespace {
constexpr std::string_view kDot = " \u00B7 ";
constexpr std::size_t kOutsideSearch = 40;
constexpr std::size_t kWordsNames = 3;
}  // namespace

std::string album_subtitle(const ShelfAlbum& album, const std::optional<std::string>& extra) {
  std::vector<std::string> parts;
  if (album.year) parts.push_back(std::to_string(*album.year));
  if (album.genre) parts.push_back(*album.genre);
  if (extra) parts.push_back(*extra);
  return fmt::format("{}", fmt::join(parts, kDot));
}

std::string album_label(const ShelfAlbum& album) {
  if (album.artist.empty()) return album.title;
  return fmt::format("{}{}{}", album.title, kDot, album.artist);
}

std::vector<SongRow> album_song_rows(const std::vector<SongRowInput>& songs, bool numbered) {
  std::set<std::int64_t> discs;
  for (const auto& s : songs) discs.insert(s.disc_no.value_or(1));
  const bool multi = discs.size() >= 2;

  std::map<std::int64_t, std::int64_t> counters;
  std::vector<SongRow> rows;
  rows.reserve(songs.size());
  for (const auto& s : songs) {
    const std::int64_t disc = s.disc_no.value_or(1);
    const std::int64_t position = ++counters[multi ? disc : 1];
    SongRow row;
    const std::int64_t shown = numbered && s.track_no && *s.track_no > 0 ? *s.track_no : position;
    row.number = fmt::format("{:02}", shown);
    if (multi && position == 1) {
      if (s.disc_subtitle && !base::trim_white_space(*s.disc_subtitle).empty()) {
        row.disc_head = fmt::format("Disc {}{}{}", disc, kDot, *s.disc_subtitle);
      } else {
        row.disc_head = fmt::format("Disc {}", disc);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> differing_text(std::string_view a, std::string_view b) {
  const auto ta = base::trim_white_space(a);
  if (ta.empty() || ta == base::trim_white_space(b)) return std::nullopt;
  return std::string(ta);
}

std::vector<std::int64_t> map_collect(const std::vector<std::uint64_t>& indices, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> out;
  for (auto i : indices) {
    if (i >= ids.size() || ids[i] < 0) continue;
    out.push_back(ids[i]);
  }
  return out;
}

bool pick_row(RowSelection& selection, std::optional<std::size_t>& anchor, std::optional<std::size_t> current,
              std::size_t rows, std::size_t clicked, bool shift, bool ctrl) {
  if (clicked >= rows) return false;
  if (shift) {
    const std::size_t start = anchor ? *anchor : current ? *current : clicked;
    if (!ctrl) selection.clear();
    for (std::size_t r = std::min(start, clicked); r <= std::max(start, clicked); ++r) selection.insert(r);
    return true;
  }
  // The row on show counts as ticked once the user starts ticking others.
  if (current && selection.empty() && clicked != *current) selection.insert(*current);
  if (selection.erase(clicked) == 0) selection.insert(clicked);
  anchor = clicked;
  return true;
}

std::vector<Neighbour> nearest_songs(const std::vector<LayoutPoint>& points, std::size_t count, std::size_t song,
                                     std::size_t k) {
  count = std::min(count, points.size());
  if (song >= count) return {};
  const auto& s = points[song];
  std::vector<Neighbour> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i == song) continue;
    const float dx = s[0] - points[i][0], dy = s[1] - points[i][1], dz = s[2] - points[i][2];
    out.push_back({i, std::sqrt(dx * dx + dy * dy + dz * dz)});
  }
  // Broken coordinates give NaN of either sign; both go last, whatever the
  // sign bit says.
  std::stable_sort(out.begin(), out.end(), [](const Neighbour& a, const Neighbour& b) {
    const bool an = std::isnan(a.distance), bn = std::isnan(b.distance);
    if (an || bn) return !an && bn;
    return a.distance < b.distance;
  });
  if (out.size() > k) out.resize(k);
  return out;
}

std::optional<std::size_t> nearest_outside(const std::vector<LayoutPoint>& points, std::size_t count, std::size_t song,
                                           const std::vector<std::uint64_t>& leave_out) {
  for (const auto& n : nearest_songs(points, count, song, kOutsideSearch)) {
    if (std::find(leave_out.begin(), leave_out.end(), n.index) == leave_out.end()) return n.index;
  }
  return std::nullopt;
}

std::string join_names(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (names.size() == 1) return names.front();
  std::string head;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) head += ", ";
    head += names[i];
  }
  return fmt::format("{} and {}", head, names.back());
}

std::string place_sentence(const std::optional<std::string>& place, const std::optional<std::string>& album) {
  if (place && album) return fmt::format("Sits in {}, near {}.", *place, *album);
  if (place) return fmt::format("Sits in {}.", *place);
  if (album) return fmt::format("Sits near {}.", *album);
  return {};
}

std::string words_sentence(const TagGroups& groups, const std::optional<std::string>& place,
                           const std::optional<std::string>& album) {
  std::vector<std::string> kept;
  for (const auto& [label, names] : groups) {
    for (const auto& n : names) {
      if (kept.size() == kWordsNames) break;
      if (std::find(kept.begin(), kept.end(), n) == kept.end()) kept.push_back(n);
    }
  }
  std::string text = kept.empty() ? std::string() : fmt::format("People call it {}.", join_names(kept));
  const std::string_view sep = text.empty() ? "" : " ";
  if (place && album) return fmt::format("{}{}Sits in {}, close to {}.", text, sep, *place, *album);
  if (album) return fmt::format("{}{}Sits close to {}.", text, sep, *album);
  return text;
}

}  // namespace tolvar::engine::library

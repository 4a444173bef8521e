#include "engine/library/details.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "core/store/store.h"
#include "engine/library/shelf.h"

namespace tolvar::engine::library {

namespace {

using core::store::Store;

constexpr std::size_t kNamesPerSource = 8;
constexpr std::size_t kFlacHeaderBytes = 42;

struct Source {
  std::string_view value;
  std::string_view label;
};
constexpr Source kSources[] = {
    {"Last.fm", "Last.fm"}, {"MusicBrainz", "MusicBrainz"}, {"Discogs", "Discogs"}, {"You", "Your tags"}};

std::int64_t play_count(Store& store, std::int64_t id) {
  auto n = store.db().query_optional<std::int64_t>("SELECT COUNT(*) FROM plays WHERE track_id = ?1", id);
  return n && *n ? **n : 0;
}

std::optional<std::uint32_t> percentile(Store& store, std::int64_t id) {
  auto mine = store.db().query_optional<std::optional<std::int64_t>>(
      "SELECT listeners FROM popularity WHERE track_id = ?1", id);
  if (!mine || !*mine || !**mine) return std::nullopt;
  auto st = store.db().prepare("SELECT SUM(listeners <= ?1), COUNT(*) FROM popularity");
  if (!st || !st->bind_all(***mine)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  const std::int64_t at_most = st->opt_int64(0).value_or(0);
  const std::int64_t count = st->int64(1);
  if (count < 1) return std::nullopt;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(at_most * 100 / count, 0, 100));
}

TagGroups tag_groups(Store& store, std::int64_t id) {
  std::set<std::pair<std::string, std::string>> hidden;
  {
    auto st = store.db().prepare("SELECT source, name FROM tag_hidden WHERE track_id = ?1");
    bool ok = st && st->bind_all(id);
    while (ok) {
      auto more = st->step();
      if (!more) {
        hidden.clear();  // a half-read list hides nothing
        break;
      }
      if (!*more) break;
      hidden.emplace(st->text(0), base::to_lower_full(st->text(1)));
    }
  }
  std::vector<std::pair<std::string, std::string>> rows;  // (source, lower-cased name)
  {
    auto st = store.db().prepare(
        "SELECT source, name, MAX(weight) FROM text_tag WHERE track_id = ?1 AND kind NOT IN ('credit', 'title') "
        "GROUP BY source, lower(name) ORDER BY MAX(weight) DESC");
    bool ok = st && st->bind_all(id);
    while (ok) {
      auto more = st->step();
      if (!more) {
        rows.clear();
        break;
      }
      if (!*more) break;
      std::pair row(st->text(0), base::to_lower_full(st->text(1)));
      if (!hidden.contains(row)) rows.push_back(std::move(row));
    }
  }
  TagGroups groups;
  for (const auto& source : kSources) {
    std::vector<std::string> names;
    for (const auto& [s, name] : rows) {
      if (names.size() == kNamesPerSource) break;
      if (s == source.value) names.push_back(name);
    }
    if (!names.empty()) groups.emplace_back(std::string(source.label), std::move(names));
  }
  return groups;
}

}  // namespace

std::optional<TrackPanelDetails> track_panel_details(const std::filesystem::path& db_path, std::int64_t track_id) {
  auto store = open_library_store(db_path);
  if (!store) return std::nullopt;
  TrackPanelDetails d;
  d.plays = play_count(*store, track_id);
  d.percentile = percentile(*store, track_id);
  d.tag_groups = tag_groups(*store, track_id);
  return d;
}

std::string file_format_label(const std::filesystem::path& path) {
  static constexpr std::string_view kNone = "\u2014";
  if (!path.has_extension()) return std::string(kNone);
  std::string ext = base::path_text(path.extension());
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  // Upper-cased character by character; extensions are nearly always ASCII.
  std::string upper;
  for (std::size_t i = 0; i < ext.size();) {
    const std::size_t start = i;
    const char32_t c = base::next_char(ext, i);
    if (c < 0x80) {
      upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
    } else {
      upper += base::capitalise_first(std::string_view(ext).substr(start, i - start));
    }
  }
  if (upper.empty()) return std::string(kNone);
  if (upper != "FLAC") return upper;

  std::array<char, kFlacHeaderBytes> head{};
  std::ifstream file(path, std::ios::binary);
  if (!file || !file.read(head.data(), head.size()) || std::string_view(head.data(), 4) != "fLaC") return upper;
  const auto b20 = static_cast<unsigned char>(head[20]);
  const auto b21 = static_cast<unsigned char>(head[21]);
  const int bits = (b20 & 1) * 16 + (b21 >> 4) + 1;
  return fmt::format("FLAC \u00B7 {}-bit", bits);
}

bool tracks_in_merged_album(const std::optional<std::filesystem::path>& db_path, const std::vector<std::int64_t>& ids) {
  if (!db_path) return false;
  auto store = open_library_store(*db_path);
  if (!store) return false;
  for (auto id : ids) {
    auto merge = store->album_merge_of(id);
    if (merge && *merge) return true;
  }
  return false;
}

std::vector<core::store::AlbumMerge> album_merges_of_tracks(const std::optional<std::filesystem::path>& db_path,
                                                            const std::vector<std::int64_t>& ids) {
  if (!db_path) return {};
  auto store = open_library_store(*db_path);
  if (!store) return {};
  auto rows = store->merges_touching(ids);
  return rows ? std::move(*rows) : std::vector<core::store::AlbumMerge>();
}

std::unordered_map<std::int64_t, std::uint8_t> read_track_ratings(const std::optional<std::filesystem::path>& db_path) {
  if (!db_path) return {};
  auto store = open_library_store(*db_path);
  if (!store) return {};
  auto ratings = store->track_ratings();
  return ratings ? std::move(*ratings) : std::unordered_map<std::int64_t, std::uint8_t>();
}

}  // namespace tolvar::engine::library

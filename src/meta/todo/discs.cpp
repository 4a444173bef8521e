#include "meta/todo/discs.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "base/paths.h"
#include "base/text.h"
#include "core/store/identity.h"
#include "core/store/store.h"

namespace tolvar::meta::todo {

namespace {

using core::store::Store;

constexpr std::string_view kDiscNumberKeys[] = {"discnumber", "tpos", "disk", "disc"};
constexpr std::string_view kDiscSubtitleKeys[] = {"discsubtitle", "tsst", "setsubtitle"};

// A raw tag key as the field tables know it: trimmed, lower-cased, the
// user-text and iTunes freeform prefixes dropped; APE and ID3v1 keys are
// secondary to the file's main tag.
std::pair<std::string, bool> normalise_key(std::string_view raw) {
  std::string key = base::to_lower_full(base::trim_white_space(raw));
  bool secondary = false;
  auto drop = [&](std::string_view prefix) {
    if (!key.starts_with(prefix)) return false;
    key.erase(0, prefix.size());
    return true;
  };
  drop("txxx:");
  drop("----:com.apple.itunes:");
  if (drop("ape:")) secondary = true;
  if (drop("id3v1:")) secondary = true;
  return {key, secondary};
}

// The key's rank among the field's spellings (secondary keys after all main
// ones); none when it doesn't name the field.
std::optional<int> key_rank(std::string_view raw, std::span<const std::string_view> aliases) {
  const auto [key, secondary] = normalise_key(raw);
  for (std::size_t i = 0; i < aliases.size(); ++i) {
    if (key == aliases[i]) return static_cast<int>(i) + (secondary ? 100 : 0);
  }
  return std::nullopt;
}

// The file's value of one disc field: the best-ranked key first (list order
// among equals), the first non-blank NUL-separated piece, trimmed.
std::optional<std::string> own_field(std::span<const std::pair<std::string, std::string>> tags,
                                     std::span<const std::string_view> aliases) {
  std::vector<std::pair<int, const std::string*>> named;
  for (const auto& [key, value] : tags) {
    if (auto rank = key_rank(key, aliases)) named.emplace_back(*rank, &value);
  }
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [rank, value] : named) {
    std::string_view rest = *value;
    while (true) {
      const auto nul = rest.find('\0');
      const auto piece = base::trim_white_space(rest.substr(0, nul));
      if (!piece.empty()) return std::string(piece);
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
  }
  return std::nullopt;
}

const DiscRow* first_row(std::span<const DiscRow> rows, std::string_view source, std::string_view field) {
  for (const auto& r : rows) {
    if (r.source == source && r.field == field) return &r;
  }
  return nullptr;
}

std::optional<std::string> non_blank(std::string_view text) {
  const auto t = base::trim_white_space(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> parse_disc_text(std::string_view text) {
  text = base::trim_white_space(text);
  std::string_view number = text;
  std::optional<std::string_view> total_text;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    number = text.substr(0, slash);
    total_text = text.substr(slash + 1);
  }
  const auto n = core::store::parse_track_no(base::trim_white_space(number));
  if (!n) return std::nullopt;
  std::optional<std::int64_t> total;
  if (total_text) {
    if (auto t = core::store::parse_track_no(base::trim_white_space(*total_text)); t && *t > 0) total = t;
  }
  return std::pair(*n, total);
}

std::optional<std::int64_t> folder_disc_number(std::string_view path) {
  // The name of the folder holding the file, read straight off the text:
  // this runs for every song of the library.
  std::string_view folder = path.substr(0, path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/'));
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  std::string_view raw = folder.substr(folder.rfind('/') == std::string_view::npos ? 0 : folder.rfind('/') + 1);
  // Only names starting with c or d can name a disc; lower-case the rest only then.
  if (raw.empty() || ((raw[0] | 0x20) != 'c' && (raw[0] | 0x20) != 'd')) return std::nullopt;
  const std::string name = base::to_lower_full(base::path_text(std::filesystem::path(raw)));
  std::string_view rest;
  if (name.starts_with("cd")) {
    rest = std::string_view(name).substr(2);
  } else if (base::char_count(name) >= 4 && (name.starts_with("disc") || name.starts_with("disk"))) {
    rest = std::string_view(name).substr(4);
  } else {
    return std::nullopt;
  }
  rest = base::trim_white_space(rest);
  if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  if (ec != std::errc() || v <= 0) return std::nullopt;
  return v;
}

DiscChoice disc_of_track(std::span<const DiscRow> rows, std::span<const std::pair<std::string, std::string>> own_tags,
                         std::string_view path) {
  std::optional<std::int64_t> mb;
  if (const auto* r = first_row(rows, "MusicBrainz", "discnumber")) {
    if (auto v = non_blank(r->value)) {
      if (auto parsed = parse_disc_text(*v)) mb = parsed->first;
    }
  }
  std::optional<std::int64_t> own;
  if (auto v = own_field(own_tags, kDiscNumberKeys)) {
    if (auto parsed = parse_disc_text(*v)) own = parsed->first;
  }
  const auto folder = folder_disc_number(path);
  std::optional<std::int64_t> user;
  if (const auto* r = first_row(rows, "You", "discnumber")) {
    // The user cleared the disc: no number, whatever else says.
    if (base::trim_white_space(r->value).empty()) return {};
    if (auto parsed = parse_disc_text(r->value)) user = parsed->first;
  }

  std::optional<std::int64_t> chosen = folder ? folder : mb;
  if (own) chosen = own;
  if (mb && *mb >= 2) chosen = mb;
  if (user) chosen = user;
  if (!chosen) return {};

  DiscChoice out;
  out.known = true;
  out.number = *chosen;
  if (mb && *mb == *chosen) {
    if (const auto* r = first_row(rows, "MusicBrainz", "discsubtitle")) out.subtitle = non_blank(r->value);
  } else if (own && *own == *chosen) {
    if (auto v = own_field(own_tags, kDiscSubtitleKeys)) out.subtitle = non_blank(*v);
  }
  return out;
}

namespace {

// Reads every song's disc rows and own disc tags, then hands each song's
// choice to `take`.
template <class Take>
base::Result<void> each_song_disc(Store& store, Take take) {
  auto& db = store.db();
  std::unordered_map<std::int64_t, std::vector<DiscRow>> rows;
  {
    auto st = TRY(db.prepare(
        "SELECT track_id, source, level, field, value FROM track_field WHERE field IN ('discnumber', 'discsubtitle') "
        "AND source = 'MusicBrainz'              UNION ALL SELECT track_id, 'You', 'release', substr(field, 3), value "
        "FROM field_override WHERE field = 'f:discnumber'"));
    while (TRY(st.step())) rows[st.int64(0)].push_back({st.text(1), st.text(3), st.text(4)});
  }
  std::unordered_map<std::int64_t, std::vector<std::pair<std::string, std::string>>> tags;
  {
    // LIKE already ignores ASCII case, which is all lower() changes in SQLite.
    auto st = TRY(db.prepare(
        "SELECT track_id, key, value FROM mutant_tag WHERE value != '' AND (key LIKE '%disc%' OR "
        "key LIKE '%disk%' OR key COLLATE NOCASE IN ('tpos', 'tsst')) ORDER BY key"));
    while (TRY(st.step())) {
      std::string key = st.text(1);
      if (key_rank(key, kDiscNumberKeys) || key_rank(key, kDiscSubtitleKeys)) {
        tags[st.int64(0)].emplace_back(std::move(key), st.text(2));
      }
    }
  }
  auto st = TRY(db.prepare("SELECT id, path FROM tracks"));
  while (TRY(st.step())) {
    const std::int64_t id = st.int64(0);
    const auto r = rows.find(id);
    const auto t = tags.find(id);
    take(id, disc_of_track(r == rows.end() ? std::span<const DiscRow>() : std::span(r->second),
                           t == tags.end() ? std::span<const std::pair<std::string, std::string>>()
                                           : std::span(t->second),
                           st.text(1)));
  }
  return {};
}

}  // namespace

base::Result<std::unordered_map<std::int64_t, DiscChoice>> discs_of_all_songs(Store& store) {
  std::unordered_map<std::int64_t, DiscChoice> discs;
  TRY(each_song_disc(store, [&](std::int64_t id, DiscChoice c) { discs.emplace(id, std::move(c)); }));
  return discs;
}

base::Result<std::unordered_map<std::int64_t, std::pair<std::optional<std::int64_t>, std::optional<std::string>>>>
disc_numbers_all(Store& store) {
  std::unordered_map<std::int64_t, std::pair<std::optional<std::int64_t>, std::optional<std::string>>> out;
  TRY(each_song_disc(store, [&](std::int64_t id, DiscChoice c) {
    if (c.known) out.emplace(id, std::pair(std::optional(c.number), std::move(c.subtitle)));
  }));
  return out;
}

}  // namespace tolvar::meta::todo

#include "meta/todo/disc_folder.h"

#include <filesystem>
#include <string>
#include <string_view>

#include "base/text.h"
#include "core/store/store.h"
#include "meta/organize/organized_paths.h"

namespace tolvar::meta::todo {

namespace {

using core::store::Store;

struct DiscNumbers {
  std::optional<std::int64_t> number;
  std::optional<std::int64_t> total;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number at the start of a tag value such as "2", " 02" or "1/2";
// none when there is none or it is 0.
std::optional<std::int64_t> leading_number(std::string_view text, std::size_t* end = nullptr) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::int64_t n = 0;
  const std::size_t first = i;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (n > 1'000'000) return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  if (end != nullptr) *end = i;
  if (i == first || n == 0) return std::nullopt;
  return n;
}

// The disc number as the user, the catalogue or the file give it (in that
// order of preference), and the disc total the file states.
base::Result<DiscNumbers> disc_numbers(Store& store, std::int64_t track_id) {
  DiscNumbers out;
  auto& db = store.db();
  if (auto v = TRY(db.query_optional<std::string>(
          "SELECT value FROM field_override WHERE track_id = ?1 AND field = 'f:discnumber'", track_id))) {
    out.number = leading_number(*v);
  }
  if (!out.number) {
    if (auto v = TRY(db.query_optional<std::string>(
            "SELECT value FROM track_field WHERE track_id = ?1 AND field = 'discnumber' ORDER BY source, level, ord",
            track_id))) {
      out.number = leading_number(*v);
    }
  }
  for (const auto& [key, value] : TRY(store.mutant_tags(track_id))) {
    if (key == "discnumber") {
      std::size_t end = 0;
      const auto own = leading_number(value, &end);
      if (!out.number) out.number = own;
      if (end < value.size() && value[end] == '/') {
        if (auto total = leading_number(std::string_view(value).substr(end + 1))) out.total = total;
      }
    } else if ((key == "disctotal" || key == "totaldiscs") && !out.total) {
      out.total = leading_number(value);
    }
  }
  return out;
}

// "CD1", "cd 2", "Disc 3", "DISK_4", "disc-05".
bool disc_like_folder(std::string_view name) {
  const std::string lower = base::to_lower_full(name);
  std::string_view rest = lower;
  bool word = false;
  for (std::string_view w : {"disc", "disk", "cd"}) {
    if (rest.starts_with(w)) {
      rest.remove_prefix(w.size());
      word = true;
      break;
    }
  }
  if (!word) return false;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '_' || rest.front() == '-')) rest.remove_prefix(1);
  if (rest.empty()) return false;
  for (char c : rest)
    if (!is_digit(c)) return false;
  return true;
}

base::Result<bool> other_track_on_later_disc(Store& store, std::int64_t track_id,
                                             const core::store::TrackIdentity& identity) {
  std::vector<std::int64_t> same_album;
  {
    auto st = TRY(store.db().prepare_cached(
        "SELECT id, artist, album, album_artist, mb_release_group_id FROM tracks WHERE id <> ?1 AND "
        "(album IS NOT NULL OR mb_release_group_id IS NOT NULL)"));
    TRY(st->bind_all(track_id));
    while (TRY(st->step())) {
      core::store::TrackIdentity other;
      other.artist = st->opt_text(1).value_or("");
      other.album = st->opt_text(2);
      other.album_artist = st->opt_text(3);
      other.mb_release_group_id = st->opt_text(4);
      if (!organize::albums_differ(identity, other)) same_album.push_back(st->int64(0));
    }
  }
  for (auto id : same_album) {
    const auto numbers = TRY(disc_numbers(store, id));
    if (numbers.number && *numbers.number > 1) return true;
  }
  return false;
}

}  // namespace

base::Result<std::optional<std::int64_t>> disc_folder_number(Store& store, std::int64_t track_id,
                                                             const core::store::TrackIdentity& identity) {
  const auto own = TRY(disc_numbers(store, track_id));
  if (!own.number) return std::nullopt;
  if (*own.number > 1 || (own.total && *own.total > 1)) return own.number;

  const auto path = TRY(store.db().query_optional<std::string>("SELECT path FROM tracks WHERE id = ?1", track_id));
  if (path) {
    const auto folder = std::filesystem::path(*path).parent_path().filename();
    if (disc_like_folder(folder.native())) return own.number;
  }
  if (TRY(other_track_on_later_disc(store, track_id, identity))) return own.number;
  return std::nullopt;
}

}  // namespace tolvar::meta::todo

#include "meta/organize/organized_paths.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "base/file_meta.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/store/store.h"
#include "meta/organize/name_chars.h"
#include "meta/todo/disc_folder.h"

namespace tolvar::meta::organize {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameChars = 120;

// Names Windows keeps for devices; a file so named can't be opened there.
constexpr std::array<std::string_view, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

bool is_unsafe(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return false;
  }
}


std::string_view trim_end_white_space(std::string_view s) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (!is_white_space(next_char(s, i))) end = i;
  }
  return s.substr(0, end);
}

std::string sanitize_within(std::string_view text, std::string_view fallback, std::size_t max_bytes) {
  const std::string replaced = replace_unsafe_chars(text);
  std::string name(base::cut_text(trim_white_space(replaced), kMaxNameChars, max_bytes));
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) name = fallback;

  // The file watcher, the drops and the To Do lists pass over dot-names, so
  // a song or album must not become one.
  if (name.front() == '.') name.front() = '_';

  const std::string_view word = trim_end_white_space(std::string_view(name).substr(0, name.find('.')));
  for (auto reserved : kReservedNames) {
    if (base::ascii_iequal(word, reserved)) {
      name.insert(word.size(), 1, '_');
      break;
    }
  }
  return name;
}

std::string album_artist_of(const TrackIdentity& identity) {
  if (identity.album_artist && !trim_white_space(*identity.album_artist).empty()) return *identity.album_artist;
  return identity.artist;
}

std::string compare_key(std::string_view text) { return base::to_lower_full(trim_white_space(text)); }


}  // namespace

std::string replace_unsafe_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_char(text, i);
    if (is_unsafe(c)) {
      out.push_back('_');
    } else {
      append_char(out, c);
    }
  }
  return out;
}

std::string sanitize_name(std::string_view text, std::string_view fallback) {
  return sanitize_within(text, fallback, kOrganizedNameBytes);
}

fs::path album_folder(const fs::path& root, const TrackIdentity& identity, bool clash_form) {
  const std::string title = sanitize_name(identity.album.value_or(""), kUnknownAlbum);
  if (!clash_form) return root / title;
  const std::string artist = sanitize_name(album_artist_of(identity), kUnknownArtist);
  return root / sanitize_name(fmt::format("{} ({})", title, artist), kUnknownAlbum);
}

bool albums_differ(const TrackIdentity& a, const TrackIdentity& b) {
  if (a.mb_release_group_id && b.mb_release_group_id) return *a.mb_release_group_id != *b.mb_release_group_id;
  if (compare_key(album_artist_of(a)) != compare_key(album_artist_of(b))) return true;
  return compare_key(a.album.value_or("")) != compare_key(b.album.value_or(""));
}

base::Result<TargetFolders> target_path(core::store::Store& store, std::int64_t track_id,
                                        const TrackIdentity& identity, const fs::path& library) {
  TargetFolders out;
  out.album_folder = album_folder(library, identity, false);
  const auto others = TRY(store.identified_under(base::path_text(out.album_folder), track_id));
  const bool taken = std::ranges::any_of(others, [&](const auto& o) { return albums_differ(identity, o.second); });
  if (taken) out.album_folder = album_folder(library, identity, true);

  const auto disc = TRY(todo::disc_folder_number(store, track_id, identity));
  out.file_folder = disc ? out.album_folder / fmt::format("Disc {}", *disc) : out.album_folder;
  return out;
}

std::string file_name_for(const TrackIdentity& identity, std::string_view extension) {
  const std::string ext = base::to_lower_full(extension);
  const std::string title = sanitize_name(identity.title, kUnknownTitle);
  const std::string stem =
      identity.track_no && *identity.track_no > 0 ? fmt::format("{:02} {}", *identity.track_no, title) : title;
  if (ext.empty()) return sanitize_name(stem, kUnknownTitle);

  // The whole name keeps to the cap; an absurdly long extension is cut so
  // the stem still has a few bytes.
  constexpr std::size_t kStemAtLeast = 16;
  const std::string_view kept = base::cut_text(ext, ext.size(), kOrganizedNameBytes - kStemAtLeast - 1);
  const std::size_t budget = kOrganizedNameBytes - kept.size() - 1;
  return sanitize_within(stem, kUnknownTitle, budget) + "." + std::string(kept);
}

bool has_temp_marker(std::string_view name) { return name.find(".tolvar-tmp.") != std::string_view::npos; }

std::optional<std::pair<std::string, std::string>> strip_container_prefix(std::string_view path) {
  constexpr std::string_view kContainer = "/Containers/Data/Application/";
  const auto at = path.find(kContainer);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + kContainer.size();
  const auto slash = path.find('/', start);
  const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
  if (end == start) return std::nullopt;
  return std::pair{std::string(path.substr(0, end)), std::string(path.substr(end))};
}

std::string alnum_only(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (is_alphanumeric(next_char(text, i))) out.append(text.substr(start, i - start));
  }
  return out;
}

fs::path free_path(const fs::path& taken) {
  const fs::path folder = taken.parent_path();
  const std::string stem = taken.stem().native();
  const std::string ext = taken.extension().native();
  for (std::uint64_t n = 2;; ++n) {
    fs::path candidate = folder / fmt::format("{} ({}){}", stem, n, ext);
    if (!base::something_at(candidate)) return candidate;
  }
}

}  // namespace tolvar::meta::organize

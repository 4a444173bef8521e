#include "engine/library/shelf_view.h"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "base/text.h"

namespace tolvar::engine::library {

namespace {

std::string album_text(const ShelfAlbum& a) {
  return base::to_lower_full(fmt::format("{} {} {}", a.title, a.original_title, a.artist));
}

bool genre_passes(const ShelfAlbum& a, const GenreFilter& filter) {
  switch (filter.kind) {
    case GenreFilter::Kind::Any: return true;
    case GenreFilter::Kind::Name: return a.genre && *a.genre == filter.name;
    case GenreFilter::Kind::Path:
      return a.genre_path.size() >= filter.path.size() &&
             std::equal(filter.path.begin(), filter.path.end(), a.genre_path.begin());
  }
  return false;
}

bool matches(const ShelfAlbum& a, std::string_view text, const GenreFilter& filter,
             const std::vector<std::string>& words, const std::vector<std::string>& song_texts) {
  if (!genre_passes(a, filter)) return false;
  bool all_in_album = true;
  for (const auto& w : words) {
    if (text.find(w) == std::string_view::npos) {
      all_in_album = false;
      break;
    }
  }
  if (all_in_album) return true;
  // A word the album's own text lacks: one of its songs must hold them all.
  for (auto i : a.tracks) {
    if (i >= song_texts.size()) continue;
    const std::string& song = song_texts[i];
    if (std::all_of(words.begin(), words.end(), [&](const std::string& w) { return song.find(w) != std::string::npos; })) {
      return true;
    }
  }
  return false;
}

std::optional<std::size_t> row_index(std::size_t rows, std::int64_t index) {
  const std::size_t i = index < 0 ? 0 : static_cast<std::size_t>(index);
  if (i >= rows) return std::nullopt;
  return i;
}

}  // namespace

ShelfTexts shelf_texts(const std::vector<ShelfAlbum>& albums) {
  ShelfTexts t;
  t.album_texts.reserve(albums.size());
  t.title_keys.reserve(albums.size());
  t.artist_keys.reserve(albums.size());
  for (const auto& a : albums) {
    t.album_texts.push_back(album_text(a));
    t.title_keys.push_back(shelf_sort_key(a.title));
    t.artist_keys.push_back(shelf_sort_key(a.artist));
  }
  return t;
}

std::vector<std::string> search_words(std::string_view search) {
  const std::string lower = base::to_lower_full(search);
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < lower.size();) {
    const std::size_t start = i;
    if (base::is_white_space(base::next_char(lower, i))) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(lower, start, i - start);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string shelf_sort_key(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    if (base::is_alphanumeric(base::next_char(text, next))) break;
    i = next;
  }
  return base::to_lower_full(text.substr(i));
}

bool shelf_matches(std::size_t position, const std::vector<ShelfAlbum>& albums, const GenreFilter& filter,
                   const std::vector<std::string>& words, const std::vector<std::string>& song_texts) {
  if (position >= albums.size()) return false;
  const ShelfAlbum& a = albums[position];
  if (words.empty()) return genre_passes(a, filter);
  return matches(a, album_text(a), filter, words, song_texts);
}

std::vector<std::size_t> shelf_order(const std::vector<ShelfAlbum>& albums, const std::vector<std::string>& song_texts,
                                     const ShelfViewOptions& options) {
  return shelf_order(albums, shelf_texts(albums), song_texts, options);
}

std::vector<std::size_t> shelf_order(const std::vector<ShelfAlbum>& albums, const ShelfTexts& texts,
                                     const std::vector<std::string>& song_texts, const ShelfViewOptions& options) {
  const auto words = search_words(options.search);
  std::vector<std::size_t> order;
  for (std::size_t p = 0; p < albums.size(); ++p) {
    const bool pass = words.empty() ? genre_passes(albums[p], options.genre)
                                    : matches(albums[p], texts.album_texts[p], options.genre, words, song_texts);
    if (pass) order.push_back(p);
  }
  switch (options.sort) {
    case 1:
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return texts.title_keys[a] < texts.title_keys[b]; });
      break;
    case 2:
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const std::int32_t ya = albums[a].year.value_or(INT32_MAX), yb = albums[b].year.value_or(INT32_MAX);
        if (ya != yb) return ya < yb;
        return texts.artist_keys[a] < texts.artist_keys[b];
      });
      break;
    default:
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (texts.artist_keys[a] != texts.artist_keys[b]) return texts.artist_keys[a] < texts.artist_keys[b];
        return texts.title_keys[a] < texts.title_keys[b];
      });
      break;
  }
  return order;
}

std::optional<GenreFilter> genre_filter_for_row(const std::vector<GenreTreeRow>& rows, std::int64_t index) {
  const auto i = row_index(rows.size(), index);
  if (!i) return std::nullopt;
  if (rows[*i].path.empty()) return GenreFilter::any();
  return GenreFilter::of_path(rows[*i].path);
}

bool toggle_genre_path(OpenGenrePaths& open, const std::vector<GenreTreeRow>& rows, std::int64_t index) {
  const auto i = row_index(rows.size(), index);
  if (!i) return false;
  if (open.erase(rows[*i].path) == 0) open.insert(rows[*i].path);
  return true;
}

}  // namespace tolvar::engine::library

#include "engine/library/shelf.h"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/thread.h"
#include "core/folders/folder_state.h"
#include "core/layout/star_names.h"
#include "core/models/embed.h"
#include "core/store/text_vectors.h"
#include "meta/todo/discs.h"

namespace tolvar::engine::library {

namespace {

using core::store::Store;

// The year at the start of a date text: four digits, or a sign and three.
std::optional<std::int32_t> year_of(std::string_view value) {
  if (value.size() < 4) return std::nullopt;
  // A character must end at the fourth byte; a continuation byte there means
  // the fourth byte is inside a character.
  if (value.size() > 4 && (static_cast<unsigned char>(value[4]) & 0xC0) == 0x80) return std::nullopt;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const bool sign = value[0] == '+' || value[0] == '-';
  if (!(sign || digit(value[0])) || !digit(value[1]) || !digit(value[2]) || !digit(value[3])) return std::nullopt;
  std::int32_t n = (value[1] - '0') * 100 + (value[2] - '0') * 10 + (value[3] - '0');
  if (!sign) n += (value[0] - '0') * 1000;
  return value[0] == '-' ? -n : n;
}

// The album as the user sees it: their override, else the merged album,
// else the file's. Three plain reads joined here; the same rows as one SQL
// join over the merge key, at a fraction of its cost.
void read_album_fields(Store& store, const std::unordered_set<std::int64_t>& wanted, SongFieldMap& out) {
  struct Override {
    std::optional<std::string> album, album_artist;
    std::optional<std::int64_t> track_no;
  };
  std::unordered_map<std::int64_t, Override> overrides;
  {
    // SQLite's integer cast: a text that isn't a number gives 0.
    auto st = store.db().prepare(
        "SELECT track_id, field, value, CAST(value AS INTEGER) FROM field_override WHERE field IN ('album', "
        "'album_artist', 'track_no')");
    if (!st) return;
    while (true) {
      auto more = st->step();
      if (!more) return;
      if (!*more) break;
      Override& o = overrides[st->int64(0)];
      const std::string field = st->text(1);
      if (field == "album") {
        o.album = st->text(2);
      } else if (field == "album_artist") {
        o.album_artist = st->text(2);
      } else {
        o.track_no = st->int64(3);
      }
    }
  }
  auto merged = store.merged_titles();
  if (!merged) return;

  auto st = store.db().prepare("SELECT id, album, album_original, album_artist, track_no, duration_s FROM tracks");
  if (!st) return;
  while (true) {
    auto more = st->step();
    if (!more || !*more) return;
    const std::int64_t id = st->int64(0);
    if (!wanted.contains(id)) continue;
    SongFields& f = out[id];
    f.album = st->opt_text(1);
    f.original_album = st->opt_text(2);
    f.album_artist = st->opt_text(3);
    f.track_no = st->opt_int64(4);
    f.duration_s = st->opt_real(5);
    if (const auto m = merged->find(id); m != merged->end()) {
      f.album = m->second.first;
      if (m->second.second) f.album_artist = m->second.second;
    }
    if (const auto o = overrides.find(id); o != overrides.end()) {
      if (o->second.album) f.album = o->second.album;
      if (o->second.album_artist) f.album_artist = o->second.album_artist;
      if (o->second.track_no) f.track_no = o->second.track_no;
    }
  }
}

using DiscNumbers =
    std::unordered_map<std::int64_t, std::pair<std::optional<std::int64_t>, std::optional<std::string>>>;

// Unreadable disc numbers leave every song without one.
void apply_discs(const base::Result<DiscNumbers>& discs, SongFieldMap& out) {
  if (!discs) return;
  for (auto& [id, f] : out) {
    if (auto it = discs->find(id); it != discs->end()) {
      f.disc_no = it->second.first;
      f.disc_subtitle = it->second.second;
    }
  }
}

void read_years(Store& store, SongFieldMap& out) {
  // Each track keeps its best row whatever order the rows come in, so the
  // rows aren't sorted first (sorting them costs more than the read).
  auto st = store.db().prepare(
      "SELECT track_id, field, value FROM track_field WHERE field IN ('originaldate', 'originalyear', 'date')");
  if (!st) return;
  // Original dates before release dates; the earliest year within a kind.
  std::unordered_map<std::int64_t, std::pair<bool, std::int32_t>> best;
  best.reserve(out.size());
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    if (st->is_null(0) || st->is_null(1) || st->is_null(2)) continue;
    const auto year = year_of(st->text(2));
    if (!year) continue;
    const std::pair key(st->text(1) == "date", *year);
    auto [it, fresh] = best.emplace(st->int64(0), key);
    if (!fresh && key < it->second) it->second = key;
  }
  for (auto& [id, f] : out) {
    if (auto it = best.find(id); it != best.end()) f.year = it->second.second;
  }
}

// The label's artist and album title, as the galaxy wrote "{artist}/{album}".
std::pair<std::string, std::string> split_label(const std::string& label, const std::string* artist) {
  if (artist != nullptr && !artist->empty()) {
    const std::string prefix = *artist + "/";
    if (label.starts_with(prefix)) return {*artist, label.substr(prefix.size())};
    return {*artist, label};
  }
  const auto slash = label.find('/');
  if (slash == std::string::npos) return {"", ""};
  return {label.substr(0, slash), label.substr(slash + 1)};
}

// Album keys: (kind, first text, second text), compared byte for byte.
struct AlbumKey {
  int kind;
  std::string first;
  std::string second;
  bool operator==(const AlbumKey&) const = default;
};
struct AlbumKeyHash {
  std::size_t operator()(const AlbumKey& k) const {
    const std::size_t a = std::hash<std::string>()(k.first);
    const std::size_t b = std::hash<std::string>()(k.second);
    return (a * 1'000'003u) ^ b ^ static_cast<std::size_t>(k.kind);
  }
};

base::Error with_path(const std::filesystem::path& db_path, std::string_view what, const base::Error& e) {
  return base::Error(fmt::format("{} {}: {}", what, base::path_text(db_path), e.chain()));
}

}  // namespace

std::optional<Store> open_library_store(const std::filesystem::path& db_path) {
  auto store = Store::open(db_path);
  if (!store) {
    base::log_line(fmt::format("library: can't open the store: {}", store.error().chain()));
    return std::nullopt;
  }
  return std::move(*store);
}

SongFieldMap read_song_fields(Store& store, const std::vector<std::int64_t>& ids) {
  const std::unordered_set<std::int64_t> wanted(ids.begin(), ids.end());
  SongFieldMap out;
  out.reserve(wanted.size());
  read_album_fields(store, wanted, out);
  apply_discs(meta::todo::disc_numbers_all(store), out);
  read_years(store, out);
  return out;
}

std::vector<ShelfAlbum> assemble_shelf(const SongFieldMap& fields, const SongGenres& genres, const ShelfSongs& songs,
                                       const std::vector<bool>& few, const std::unordered_set<std::int64_t>& checked,
                                       const std::optional<std::filesystem::path>& excluded) {
  static const SongFields kNoFields;
  auto fields_of = [&](std::size_t i) -> const SongFields& {
    if (i >= songs.ids.size()) return kNoFields;
    const auto it = fields.find(songs.ids[i]);
    return it == fields.end() ? kNoFields : it->second;
  };
  auto path_of = [&](std::size_t i) -> const std::string* {
    if (!songs.paths || i >= songs.paths->size()) return nullptr;
    return &(*songs.paths)[i];
  };
  auto artist_of = [&](std::size_t i) -> const std::string* {
    if (!songs.artists || i >= songs.artists->size()) return nullptr;
    return &(*songs.artists)[i];
  };
  auto label_of = [&](std::size_t i) -> const std::string& {
    static const std::string kEmpty;
    return i < songs.labels.size() ? songs.labels[i] : kEmpty;
  };

  // 1. Grouping, albums in the order their first songs come.
  std::vector<ShelfAlbum> albums;
  std::unordered_map<AlbumKey, std::size_t, AlbumKeyHash> position;
  for (std::size_t i = 0; i < songs.count; ++i) {
    if (excluded) {
      if (const auto* p = path_of(i); p != nullptr && base::path_inside(*p, *excluded)) continue;
    }
    const SongFields& f = fields_of(i);
    AlbumKey key;
    if (f.album && !f.album->empty()) {
      key.kind = 0;
      key.second = *f.album;
      if (f.album_artist && !f.album_artist->empty()) {
        key.first = *f.album_artist;
      } else if (const auto* a = artist_of(i)) {
        key.first = *a;
      }
    } else {
      key.kind = 1;
      key.second = label_of(i);
    }
    auto [it, fresh] = position.try_emplace(std::move(key), albums.size());
    if (fresh) albums.emplace_back();
    albums[it->second].tracks.push_back(i);
  }

  // 2. Each album's order, names, year, genre and flags.
  for (auto& album : albums) {
    auto disc_of = [&](std::uint64_t i) { return fields_of(i).disc_no.value_or(1); };
    auto path_text_of = [&](std::uint64_t i) -> std::string_view {
      const auto* p = path_of(i);
      return p == nullptr ? std::string_view() : std::string_view(*p);
    };

    bool numbered = true;
    {
      std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
      for (auto i : album.tracks) {
        const auto& f = fields_of(i);
        if (!f.track_no) {
          numbered = false;
          break;
        }
        pairs.emplace_back(f.disc_no.value_or(1), *f.track_no);
      }
      if (numbered) {
        std::sort(pairs.begin(), pairs.end());
        numbered = std::adjacent_find(pairs.begin(), pairs.end()) == pairs.end();
      }
    }
    album.numbered = numbered;

    if (numbered) {
      std::stable_sort(album.tracks.begin(), album.tracks.end(), [&](std::uint64_t a, std::uint64_t b) {
        const auto ta = fields_of(a).track_no, tb = fields_of(b).track_no;
        // An absent number sorts after every present one.
        return std::make_tuple(disc_of(a), !ta.has_value(), ta.value_or(0), path_text_of(a)) <
               std::make_tuple(disc_of(b), !tb.has_value(), tb.value_or(0), path_text_of(b));
      });
    } else {
      std::stable_sort(album.tracks.begin(), album.tracks.end(), [&](std::uint64_t a, std::uint64_t b) {
        return std::make_tuple(disc_of(a), path_text_of(a)) < std::make_tuple(disc_of(b), path_text_of(b));
      });
    }

    const std::uint64_t first = album.tracks.front();
    const SongFields& f = fields_of(first);
    const auto [label_artist, label_title] = split_label(label_of(first), artist_of(first));
    album.title = f.album && !f.album->empty() ? *f.album : label_title;
    album.artist = f.album_artist && !f.album_artist->empty() ? *f.album_artist : label_artist;
    if (f.original_album && *f.original_album != album.title) album.original_title = *f.original_album;

    std::unordered_map<std::string, double> totals;
    for (auto i : album.tracks) {
      if (const auto y = fields_of(i).year; y && (!album.year || *y < *album.year)) album.year = y;
      if (i < songs.ids.size()) {
        if (const auto g = genres.find(songs.ids[i]); g != genres.end()) {
          for (const auto& [name, weight] : g->second) totals[name] += weight;
        }
      }
    }
    const std::string* top = nullptr;
    double top_total = 0;
    for (const auto& [name, total] : totals) {
      if (top == nullptr || total > top_total || (total == top_total && name < *top)) {
        top = &name;
        top_total = total;
      }
    }
    if (top != nullptr) {
      album.genre = base::capitalise_first(*top);
      album.genre_path = genre_path(*album.genre);
    }

    if (const auto* p = path_of(first)) {
      const std::filesystem::path parent = std::filesystem::path(*p).parent_path();
      if (!parent.empty()) album.folder = parent;
    }
    for (auto i : album.tracks) {
      if (album.cover_paths.size() == 3) break;
      if (const auto* p = path_of(i)) album.cover_paths.push_back(*p);
    }
    for (auto i : album.tracks) {
      if (i < few.size() && few[i]) album.few = true;
      if (i < songs.ids.size() && checked.contains(songs.ids[i])) album.checked = true;
    }
  }
  return albums;
}

base::Result<std::vector<ShelfAlbum>> load_shelf(const std::filesystem::path& db_path,
                                                 const std::unordered_set<std::int64_t>& few,
                                                 const std::unordered_set<std::int64_t>& checked,
                                                 const std::optional<std::filesystem::path>& excluded) {
  auto fail = [](base::Error e) -> base::Result<std::vector<ShelfAlbum>> {
    base::log_line(fmt::format("library: no shelf from the store: {}", e.text()));
    return std::unexpected(std::move(e));
  };
  auto opened = Store::open(db_path);
  if (!opened) {
    if (const auto kind = opened.error().find_kind<core::store::OpenError>()) {
      return fail(base::Error(*kind, std::string(core::store::open_error_text(*kind))));
    }
    return fail(with_path(db_path, "can't open", opened.error()));
  }
  Store& store = *opened;
  auto cant_read = [&](const base::Error& e) { return fail(with_path(db_path, "can't read", e)); };

  // Three connections read at once: this one the songs and their fields, one
  // the galaxy's labels of every song (one snapshot of the store, not a few
  // queries per song), one the genres and disc numbers. Each takes about as
  // long; together they are the fields of read_song_fields and the genres.
  std::optional<base::Error> labels_failed;
  std::unordered_map<std::int64_t, core::layout::StarLabels> labels;
  std::optional<SongGenres> genres;
  std::optional<base::Result<DiscNumbers>> discs;
  auto names_thread = base::spawn_named("shelf-names", [&] {
    auto side = Store::open(db_path);
    if (!side) {
      labels_failed = side.error();
      return;
    }
    auto snapshot = core::layout::StarLabelSnapshot::read(*side);
    if (!snapshot) {
      labels_failed = snapshot.error();
      return;
    }
    labels = snapshot->all_labels();
  });
  auto genres_thread = base::spawn_named("shelf-genres", [&] {
    if (auto side = Store::open(db_path)) {
      genres = read_song_genres(*side);
      discs = meta::todo::disc_numbers_all(*side);
    }
  });

  auto candidates = core::store::galaxy_candidate_tracks(store);
  if (!candidates) return cant_read(candidates.error());

  std::unordered_set<std::int64_t> with_vector;
  {
    auto st = store.db().prepare("SELECT track_id FROM audio_vec WHERE model_id = ?1 AND preproc_version = ?2");
    if (!st) return cant_read(st.error());
    if (auto bound = st->bind_all(core::models::kAudioModelId, core::models::kAudioPreprocVersion); !bound) {
      return cant_read(bound.error());
    }
    while (true) {
      auto more = st->step();
      if (!more) return cant_read(more.error());
      if (!*more) break;
      with_vector.insert(st->int64(0));
    }
  }
  // The galaxy's order: heard songs outside the managed folders first.
  std::stable_partition(candidates->begin(), candidates->end(), [&](const auto& c) {
    return with_vector.contains(c.first) && !core::folders::in_managed_folder(c.second);
  });

  ShelfSongs songs;
  songs.count = candidates->size();
  songs.ids.reserve(songs.count);
  for (const auto& c : *candidates) songs.ids.push_back(c.first);
  SongFieldMap fields;
  {
    const std::unordered_set<std::int64_t> wanted(songs.ids.begin(), songs.ids.end());
    fields.reserve(wanted.size());
    read_album_fields(store, wanted, fields);
    read_years(store, fields);
  }
  std::vector<bool> few_flags(songs.count);
  for (std::size_t i = 0; i < songs.count; ++i) few_flags[i] = few.contains(songs.ids[i]);
  names_thread.join();
  genres_thread.join();
  if (!genres) genres = read_song_genres(store);
  apply_discs(discs ? std::move(*discs) : meta::todo::disc_numbers_all(store), fields);

  // A song with an album and an album artist is named by those; the others
  // by the galaxy's labels.
  songs.labels.reserve(songs.count);
  songs.artists.emplace();
  songs.artists->reserve(songs.count);
  songs.paths.emplace();
  songs.paths->reserve(songs.count);
  for (std::size_t i = 0; i < songs.count; ++i) {
    songs.paths->push_back(std::move((*candidates)[i].second));
    const auto f = fields.find(songs.ids[i]);
    if (f != fields.end() && f->second.album && !f->second.album->empty() && f->second.album_artist &&
        !f->second.album_artist->empty()) {
      songs.labels.emplace_back();
      songs.artists->emplace_back();
      continue;
    }
    if (labels_failed) return cant_read(*labels_failed);
    auto named = labels.find(songs.ids[i]);
    if (named == labels.end()) {
      // Added after the snapshot was taken: asked for on its own.
      auto one = core::layout::song_labels(store, songs.ids[i], songs.paths->back());
      if (!one) return cant_read(one.error());
      named = labels.emplace(songs.ids[i], std::move(*one)).first;
    }
    songs.labels.push_back(std::move(named->second.artist_album));
    songs.artists->push_back(std::move(named->second.artist));
  }
  return assemble_shelf(fields, *genres, songs, few_flags, checked, excluded);
}

std::vector<ShelfAlbum> rebuild_shelf(const std::optional<std::filesystem::path>& db_path, const ShelfSongs& songs,
                                      const std::vector<bool>& few, const std::unordered_set<std::int64_t>& checked,
                                      const std::optional<std::filesystem::path>& excluded) {
  SongFieldMap fields;
  SongGenres genres;
  if (db_path) {
    if (auto store = open_library_store(*db_path)) {
      fields = read_song_fields(*store, songs.ids);
      genres = read_song_genres(*store);
    }
  }
  return assemble_shelf(fields, genres, songs, few, checked, excluded);
}

SongFieldMap shelf_song_fields(const std::filesystem::path& db_path, const std::vector<std::int64_t>& ids) {
  auto store = open_library_store(db_path);
  if (!store) return {};
  return read_song_fields(*store, ids);
}

}  // namespace tolvar::engine::library

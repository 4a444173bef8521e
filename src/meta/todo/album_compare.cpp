#include "meta/todo/album_compare.h"

#include "core/store/store.h"

namespace tolvar::meta::todo {

base::Result<std::vector<LookupAlbum>> albums_for_lookup(core::store::Store&) { return std::vector<LookupAlbum>{}; }

base::Result<std::vector<AlbumComparison>> album_lookups(core::store::Store& store) {
  TRY(store.db().execute_batch(
      "CREATE TABLE IF NOT EXISTS album_lookup (album_key TEXT PRIMARY KEY, tracks TEXT NOT NULL, found INTEGER NOT "
      "NULL, best TEXT, candidates TEXT NOT NULL, at INTEGER NOT NULL)"));
  std::vector<AlbumComparison> out;
  auto st = TRY(store.db().prepare_cached("SELECT album_key, tracks, found, best, candidates FROM album_lookup"));
  while (TRY(st->step())) out.push_back({st->text(0), st->text(1), st->int64(2) != 0, st->opt_text(3), st->text(4)});
  return out;
}

std::vector<LookupAlbum> albums_due(core::store::Store&, const std::vector<AlbumComparison>&,
                                    const std::vector<LookupAlbum>&) {
  return {};
}

base::Result<void> compare_album(core::store::Store&, const services::HttpClient&, const LookupAlbum& album,
                                 const std::atomic<bool>&) {
  return base::fail("comparing " + album.label + " isn't available yet");
}

}  // namespace tolvar::meta::todo

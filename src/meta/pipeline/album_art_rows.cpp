#include "meta/pipeline/album_art_rows.h"

#include <algorithm>
#include <cstdint>

#include "base/clock.h"
#include "core/store/store.h"

namespace tolvar::meta::pipeline {

base::Result<std::vector<std::string>> save_album_art(core::store::Store& store, std::span<const std::string> paths,
                                                      std::string_view url, std::string_view sha256,
                                                      std::string_view source, bool applied) {
  std::vector<std::string> keys;
  for (const auto& path : paths) {
    std::vector<std::int64_t> ids;
    {
      auto st = TRY(store.db().prepare_cached("SELECT id FROM tracks WHERE path = ?1"));
      TRY(st->bind_all(path));
      while (TRY(st->step())) ids.push_back(st->int64(0));
    }
    for (const std::int64_t id : ids) {
      if (auto key = TRY(store.album_key(id))) keys.push_back(std::move(*key));
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  const std::int64_t now = std::max<std::int64_t>(0, base::clock().unix_seconds());
  for (const auto& key : keys) {
    TRY(store.db().execute(
        "INSERT OR REPLACE INTO album_art (album_key, url, sha256, source, chosen_at) VALUES (?1, ?2, ?3, ?4, ?5)", key,
        url, sha256, source, now));
    if (applied) TRY(store.set_art_applied(key, sha256));
  }
  return keys;
}

}  // namespace tolvar::meta::pipeline

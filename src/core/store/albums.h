#pragma once
// The album key in SQL. An album has no row of its own: its cover, rating and
// marks are keyed by this text, so every statement that computes it must give
// the same bytes as Store::album_key.

#include <string_view>

namespace tolvar::core::store {

// The album key of one track (?1), merges ignored: the release group, else
// the release, else "album artist|album" lower-cased by the database.
inline constexpr std::string_view kPlainAlbumKeySql =
    "SELECT COALESCE(mb_release_group_id, mb_release_id,\n"
    "                        CASE WHEN album IS NOT NULL THEN lower(COALESCE(album_artist, artist, '') || '|' || "
    "album) END)\n"
    "                 FROM tracks WHERE id = ?1";

// The merged album key inside a query over `tracks` aliased "t" that joins
// merge_join("t"): a merge's art key wins over the track's own key.
inline constexpr std::string_view kMergedAlbumKeyExpr =
    "COALESCE(am.art_key, t.mb_release_group_id, t.mb_release_id,\n"
    "                   CASE WHEN t.album IS NOT NULL THEN lower(COALESCE(t.album_artist, t.artist, '') || '|' || "
    "t.album) END)";

}  // namespace tolvar::core::store

// The album shelf resolves the merged album of every track in one query, so
// the cost of the merge join over a whole library is what the user waits for.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "core/store/albums.h"
#include "core/store/merge.h"
#include "core/store/store.h"

namespace {

namespace fs = std::filesystem;
using tolvar::core::store::Store;

constexpr int kTracks = 50'000;
constexpr int kTracksPerAlbum = 10;
// One album in ten is merged into its neighbour.
constexpr int kMergeEvery = 10;

tolvar::base::Result<void> fill_library(Store& store) {
  auto& db = store.db();
  return tolvar::core::sql::immediate_transaction(db, [&]() -> tolvar::base::Result<void> {
    for (int i = 0; i < kTracks; ++i) {
      const int album = i / kTracksPerAlbum;
      const int artist = album / 5;
      TRY(db.execute(
          "INSERT INTO tracks (path, size, mtime, status, title, artist, album, album_artist, mb_release_group_id)"
          " VALUES (?1, 1, 1, 'tagged', ?2, ?3, ?4, ?5, ?6)",
          fmt::format("/music/Artist {}/Album {}/{:02} Song.flac", artist, album, i % kTracksPerAlbum),
          fmt::format("Song {}", i), fmt::format("Artist {}", artist), fmt::format("Album {}", album),
          album % 3 == 0 ? std::optional<std::string>(fmt::format("Artist {}", artist)) : std::nullopt,
          album % 4 == 0 ? std::optional<std::string>(fmt::format("rg-{}", album)) : std::nullopt));
    }
    for (int album = 0; album + 1 < kTracks / kTracksPerAlbum; album += kMergeEvery) {
      const int artist = album / 5;
      const std::string into = tolvar::core::store::text_key(std::nullopt, fmt::format("Artist {}", artist),
                                                             fmt::format("Album {}", album + 1));
      TRY(db.execute("INSERT INTO album_merge VALUES (?1, ?2, ?3, NULL, ?4, 1)",
                     tolvar::core::store::text_key(std::nullopt, fmt::format("Artist {}", artist),
                                                   fmt::format("Album {}", album)),
                     into, fmt::format("Album {} (merged)", album + 1), fmt::format("art-{}", album + 1)));
    }
    return tolvar::core::store::refresh_flat(store);
  });
}

void BM_ResolveMergedAlbumOfEveryTrack(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / fs::path(fmt::format("tolvar-album-bench-{}", ::getpid()));
  fs::create_directories(dir);
  {
    auto store = Store::open(dir / "library.db");
    if (!store) {
      state.SkipWithError(store.error().chain().c_str());
      return;
    }
    if (auto filled = fill_library(*store); !filled) {
      state.SkipWithError(filled.error().chain().c_str());
      return;
    }
    const std::string sql = fmt::format(
        "SELECT t.id, COALESCE(am.title, t.album), COALESCE(am.album_artist, t.album_artist, t.artist), {}"
        " FROM tracks t {}",
        tolvar::core::store::kMergedAlbumKeyExpr, tolvar::core::store::merge_join("t"));
    for (auto _ : state) {
      auto st = store->db().prepare_cached(sql);
      if (!st) {
        state.SkipWithError(st.error().chain().c_str());
        break;
      }
      std::int64_t rows = 0;
      while ((*st)->step().value_or(false)) {
        benchmark::DoNotOptimize((*st)->text(1));
        benchmark::DoNotOptimize((*st)->opt_text(3));
        ++rows;
      }
      if (rows != kTracks) {
        state.SkipWithError("not every track was read");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_ResolveMergedAlbumOfEveryTrack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

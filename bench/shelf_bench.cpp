// The Library screen waits for the whole shelf at start and for a new
// visible order after every sort, genre pick or keystroke in the search box.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "base/text.h"
#include "core/store/store.h"
#include "engine/library/shelf.h"
#include "engine/library/shelf_view.h"
#include "synthetic_library.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvar::engine::library;

constexpr std::size_t kTracks = 50'000;

// One library for every benchmark of the run, removed at exit.
struct Library {
  fs::path dir = fs::temp_directory_path() / fmt::format("tolvar-shelf-bench-{}", ::getpid());
  fs::path db = dir / "library.db";
  std::string error;
  std::vector<ShelfAlbum> shelf;
  std::vector<std::string> song_texts;
  ShelfTexts texts;

  Library() {
    fs::create_directories(dir);
    auto store = tolvar::core::store::Store::open(db);
    if (!store) {
      error = store.error().chain();
      return;
    }
    if (auto filled = tolvar::bench::fill_synthetic_library_db(*store, kTracks); !filled) {
      error = filled.error().chain();
      return;
    }
    auto loaded = load_shelf(db, {}, {}, std::nullopt);
    if (!loaded) {
      error = loaded.error().chain();
      return;
    }
    shelf = std::move(*loaded);
    texts = shelf_texts(shelf);
    // What the screen keeps per song: its lower-cased title, artist and album;
    // one song in 97 is a "nightfall" song.
    for (const auto& a : shelf) {
      for (auto i : a.tracks) {
        if (song_texts.size() <= i) song_texts.resize(i + 1);
        song_texts[i] = tolvar::base::to_lower_full(
            fmt::format("Song {}{} {} {}", i, i % 97 == 0 ? " Nightfall" : "", a.artist, a.title));
      }
    }
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Library& library() {
  static Library lib;
  return lib;
}

void BM_LoadShelf(benchmark::State& state) {
  auto& lib = library();
  if (!lib.error.empty()) {
    state.SkipWithError(lib.error.c_str());
    return;
  }
  std::size_t albums = 0;
  for (auto _ : state) {
    auto shelf = load_shelf(lib.db, {}, {}, std::nullopt);
    if (!shelf) {
      state.SkipWithError(shelf.error().text().c_str());
      break;
    }
    albums = shelf->size();
  }
  state.counters["albums"] = static_cast<double>(albums);
}
BENCHMARK(BM_LoadShelf)->Unit(benchmark::kMillisecond)->UseRealTime();

void order(benchmark::State& state, const ShelfViewOptions& options) {
  auto& lib = library();
  if (!lib.error.empty()) {
    state.SkipWithError(lib.error.c_str());
    return;
  }
  std::size_t shown = 0;
  for (auto _ : state) shown = shelf_order(lib.shelf, lib.texts, lib.song_texts, options).size();
  state.counters["shown"] = static_cast<double>(shown);
}

void BM_OrderAfterSortChange(benchmark::State& state) {
  ShelfViewOptions o;
  o.sort = state.range(0);
  order(state, o);
}
BENCHMARK(BM_OrderAfterSortChange)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OrderGenrePick(benchmark::State& state) {
  ShelfViewOptions o;
  o.genre = GenreFilter::of_path({"Electronic"});
  order(state, o);
}
BENCHMARK(BM_OrderGenrePick)->Unit(benchmark::kMillisecond)->UseRealTime();

// "album" is in every album's text, "nightfall" in none: every song of every
// album is searched.
void BM_OrderTwoWordSearchThroughSongs(benchmark::State& state) {
  ShelfViewOptions o;
  o.search = "Album Nightfall";
  order(state, o);
}
BENCHMARK(BM_OrderTwoWordSearchThroughSongs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the album texts and sort keys worked out anew each time.
void BM_OrderTwoWordSearchUncached(benchmark::State& state) {
  auto& lib = library();
  if (!lib.error.empty()) {
    state.SkipWithError(lib.error.c_str());
    return;
  }
  ShelfViewOptions o;
  o.search = "Album Nightfall";
  for (auto _ : state) benchmark::DoNotOptimize(shelf_order(lib.shelf, lib.song_texts, o));
}
BENCHMARK(BM_OrderTwoWordSearchUncached)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

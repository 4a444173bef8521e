// The Inbox page's costs, in wall time, on an Inbox of 5,000 songs in 500
// album folders, every song with its library row:
// - refreshing the listing (the folder walk and one row read per file);
// - answering `inbox_view` with its JSON text, unfiltered and with a
//   search (counter "json_bytes": the size of the answer).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/store/store.h"
#include "engine/inbox/page.h"
#include "ui/inbox/inbox_area.h"

namespace {

namespace fs = std::filesystem;
namespace inbox = tolvar::engine::inbox;

struct Fixture {
  fs::path dir;
  std::shared_ptr<inbox::InboxState> state;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture made;
    made.dir = fs::temp_directory_path() / ("tolvar-inbox-bench-" + std::to_string(::getpid()));
    fs::remove_all(made.dir);
    fs::create_directories(made.dir);
    const fs::path root = made.dir / "Inbox";
    auto store = tolvar::core::store::Store::open(made.dir / "library.db");
    if (!store) std::abort();
    std::vector<tolvar::meta::todo::SnapshotAlbum> albums;
    (void)store->db().execute("BEGIN");
    for (int a = 0; a < 500; ++a) {
      const fs::path folder = root / ("Artist " + std::to_string(a % 50)) / ("Album " + std::to_string(a));
      fs::create_directories(folder);
      tolvar::meta::todo::SnapshotAlbum album{"key" + std::to_string(a), "Album " + std::to_string(a),
                                               "Artist " + std::to_string(a % 50), {}};
      for (int t = 0; t < 10; ++t) {
        const fs::path p = folder / (std::to_string(t + 1) + " Song.flac");
        std::ofstream(p) << "x";
        (void)store->db().execute(
            "INSERT INTO tracks (path, size, mtime, status, title, mb_recording_id, track_no, duration_s) "
            "VALUES (?1, 1, 1, 'tagged', ?2, 'rec', ?3, 201.5)",
            p.string(), "Song " + std::to_string(t + 1), t + 1);
        tolvar::meta::todo::SnapshotTrack track;
        track.id = store->db().last_insert_rowid();
        track.title = "Song " + std::to_string(t + 1);
        album.tracks.push_back(track);
      }
      albums.push_back(std::move(album));
    }
    (void)store->db().execute("COMMIT");
    made.state = std::make_shared<inbox::InboxState>();
    made.state->db_path = (made.dir / "library.db").string();
    made.state->inbox_dir = root.string();
    made.state->library_dir = (made.dir / "Library").string();
    made.state->paths_resolved = true;
    // The grouping runs on its own thread after a refresh; here it is held
    // off so only the refresh itself is timed.
    made.state->grouping_running = true;
    made.state->grouped_albums = std::move(albums);
    return made;
  }();
  return f;
}

void BM_InboxRefresh(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(inbox::refresh_inbox(f.state, true));
  }
  state.counters["songs"] = static_cast<double>(f.state->rows.size());
}
BENCHMARK(BM_InboxRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine's page alone, without the screen's JSON.
void BM_InboxPageBuild(benchmark::State& state) {
  auto& f = fixture();
  inbox::refresh_inbox(f.state, true);
  for (auto _ : state) benchmark::DoNotOptimize(inbox::build_inbox_page(f.state, 0, "", -1).rows.size());
}
BENCHMARK(BM_InboxPageBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void view_bench(benchmark::State& state, const std::string& query) {
  auto& f = fixture();
  inbox::refresh_inbox(f.state, true);
  tolvar::ui::InboxArea area;
  area.engine = f.state;
  area.inbox_folder = f.state->inbox_dir;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = area.view(0, query, -1, 0);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_InboxView(benchmark::State& state) { view_bench(state, ""); }
BENCHMARK(BM_InboxView)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InboxViewSearch(benchmark::State& state) { view_bench(state, "artist 7 song 3"); }
BENCHMARK(BM_InboxViewSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

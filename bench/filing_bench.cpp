// Two costs of organising a library, in wall time:
// - relocating 20,000 small files to another file system (a tmpfs) with
//   their songs' rows journaled and followed, beside `rsync -a
//   --remove-source-files` moving the same tree (counter "vs_rsync": our time
//   over its time). We read every file twice and flush every copy; rsync
//   does neither. With BENCH_SYNC_NORMAL set, the bench's connection runs
//   with PRAGMA synchronous=NORMAL, to show how much of the time is the
//   durable commits of each song's journal row and path.
// - saving and filing 2,000 Inbox songs into the Library with their names
//   written into each file (counter "songs_per_s").

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "meta/organize/filing.h"
#include "meta/organize/other_file_system_for_tests.h"
#include "meta/organize/relocation.h"

namespace {

namespace fs = std::filesystem;
namespace organize = tolvar::meta::organize;
using tolvar::core::store::Store;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

fs::path fresh_dir(const std::string& name) {
  const fs::path d = fs::temp_directory_path() / ("tolvar-filing-bench-" + std::to_string(::getpid())) / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// 20,000 files of 1 KiB in 400 album folders.
std::vector<fs::path> make_tree(const fs::path& root) {
  std::vector<fs::path> files;
  const std::string bytes(1024, 'x');
  for (int a = 0; a < 400; ++a) {
    const fs::path album = root / ("Artist " + std::to_string(a % 40)) / ("Album " + std::to_string(a));
    fs::create_directories(album);
    for (int t = 0; t < 50; ++t) {
      files.push_back(album / (std::to_string(t) + " Song.flac"));
      std::ofstream(files.back(), std::ios::binary) << bytes << a << ' ' << t;
    }
  }
  return files;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_RelocateToAnotherFileSystem(benchmark::State& state) {
  tolvar::core::folders::set_protected_folders({});
  const fs::path base = fresh_dir("relocate");
  organize::test_support::OtherFileSystem other(base, "size=512m");
  if (!other.folder()) {
    state.SkipWithError(("no second file system: " + other.why()).c_str());
    return;
  }
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path old_root = base / "Old";
    const auto files = make_tree(old_root);
    auto store = Store::open(base / "library.db");
    if (!store) {
      state.SkipWithError("no store");
      return;
    }
    (void)store->db().execute_batch("BEGIN");
    for (const auto& f : files) {
      (void)store->db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, 1030, 1, 'tagged')",
                                f.string());
    }
    (void)store->db().execute_batch("COMMIT");
    state.ResumeTiming();

    auto t = std::chrono::steady_clock::now();
    if (std::getenv("BENCH_SYNC_NORMAL")) (void)store->db().execute_batch("PRAGMA synchronous=NORMAL");
    organize::Relocation r{old_root, *other.folder() / "New", &*store};
    (void)organize::relocate_library(*store, old_root, r.new_folder);
    // As the folder move does: once a rename has failed across the two file
    // systems, the rest are copied straight away.
    bool renaming = true;
    for (const auto& f : files) {
      auto out = organize::move_to_new_root(r, f, renaming);
      if (out && out->kind == organize::RelocateKind::copy_instead) {
        renaming = false;
        out = organize::move_to_new_root(r, f, false);
      }
      if (!out || out->kind != organize::RelocateKind::moved) {
        state.SkipWithError((f.string() + ": " + (out ? "not moved" : out.error().chain())).c_str());
        return;
      }
    }
    organize::prune_empty_tree(old_root, {});
    ours = seconds_since(t);

    state.PauseTiming();
    fs::remove_all(*other.folder() / "New");
    make_tree(old_root);
    t = std::chrono::steady_clock::now();
    run("rsync -a --remove-source-files " + old_root.string() + "/ " + (*other.folder() / "Rsync").string() + "/");
    theirs = seconds_since(t);
    fs::remove_all(*other.folder() / "Rsync");
    fs::remove_all(old_root);
    fs::remove(base / "library.db");
    state.ResumeTiming();
  }
  state.counters["ours_s"] = ours;
  state.counters["rsync_s"] = theirs;
  state.counters["vs_rsync"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_RelocateToAnotherFileSystem)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_FileIntoLibrary(benchmark::State& state) {
  tolvar::core::folders::set_protected_folders({});
  const fs::path base = fresh_dir("file");
  const fs::path seed = base / "seed.flac";
  if (!run("sox -n -r 44100 -c 2 -b 16 " + (base / "seed.wav").string() + " synth 5 sine 440") ||
      !run("flac --silent -o " + seed.string() + " " + (base / "seed.wav").string())) {
    state.SkipWithError("sox or flac failed");
    return;
  }
  constexpr int kSongs = 2000;
  double rate = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const organize::LibraryFolders folders{base / "Library", base / "Inbox"};
    auto store = Store::open(base / "library.db");
    if (!store) {
      state.SkipWithError("no store");
      return;
    }
    std::vector<std::int64_t> ids;
    (void)store->db().execute_batch("BEGIN");
    for (int i = 0; i < kSongs; ++i) {
      const fs::path p = folders.inbox / ("Album " + std::to_string(i / 12)) / (std::to_string(i) + ".flac");
      fs::create_directories(p.parent_path());
      fs::copy_file(seed, p);
      (void)store->db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, 1, 1, 'tagged')",
                                p.string());
      ids.push_back(store->db().last_insert_rowid());
      (void)store->db().execute(
          "INSERT INTO mutant_tag (track_id, key, value, at) VALUES (?1, 'title', ?2, 1), (?1, 'artist', 'Band', 1), "
          "(?1, 'album', ?3, 1), (?1, 'tracknumber', ?4, 1)",
          ids.back(), "Song " + std::to_string(i), "Album " + std::to_string(i / 12), std::to_string(i % 12 + 1));
    }
    (void)store->db().execute_batch("COMMIT");
    state.ResumeTiming();

    const auto t = std::chrono::steady_clock::now();
    organize::FilingOptions options;
    options.upload = false;
    auto report = organize::file_into_library(*store, ids, folders, options);
    const double took = seconds_since(t);
    if (!report || report->filed.size() != kSongs || !report->names_unwritten.empty()) {
      state.SkipWithError("filing failed");
      return;
    }
    rate = kSongs / took;
    state.PauseTiming();
    fs::remove_all(folders.library);
    fs::remove_all(folders.inbox);
    fs::remove(base / "library.db");
    state.ResumeTiming();
  }
  state.counters["songs_per_s"] = rate;
}
BENCHMARK(BM_FileIntoLibrary)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

// Saving one field on 5,000 songs into the library only, in wall time: each
// song's change commits on its own, as a save does. Then one field saved into
// 20 FLAC and 20 MP3 files, against the tag writer alone on the same files
// (what the save adds around it: the library, the names read back, the file
// facts recorded) and, for a yardstick, metaflac and mid3v2 setting the same
// field in place (neither stages, checks nor renames).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/folders/folder_state.h"
#include "core/folders/write_guard.h"
#include "core/store/store.h"
#include "engine/save_tags.h"
#include "meta/organize/move_journal.h"
#include "meta/tags/tag_writer.h"

namespace {

namespace fs = std::filesystem;
using tolvar::core::store::Store;

constexpr int kSongs = 5'000;

void BM_SaveOneFieldOnManySongs(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("tolvar-save-tags-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    auto store = Store::open(dir / "library.db");
    if (!store) {
      state.SkipWithError(store.error().chain().c_str());
      return;
    }
    std::vector<std::int64_t> ids;
    (void)store->db().execute("BEGIN");
    for (int i = 0; i < kSongs; ++i) {
      (void)store->db().execute("INSERT INTO tracks (path, size, mtime, status, album) VALUES (?1, 1, 1, 'tagged', 'A')",
                                "/m/" + std::to_string(i) + ".flac");
      ids.push_back(store->db().last_insert_rowid());
    }
    (void)store->db().execute("COMMIT");

    tolvar::engine::WorkerContext context;
    context.storage.models = dir / "models";
    int round = 0;
    for (auto _ : state) {
      tolvar::engine::tags::TagEdit edit;
      edit.tracks = ids;
      edit.fields.album = "Album " + std::to_string(++round);
      auto saved = tolvar::engine::save_tags(*store, context, edit, false);
      if (!saved || saved->changes != static_cast<std::uint64_t>(kSongs)) {
        state.SkipWithError(saved ? "not every song changed" : saved.error().chain().c_str());
        break;
      }
    }
    state.counters["songs_per_s"] =
        benchmark::Counter(static_cast<double>(kSongs) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveOneFieldOnManySongs)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

constexpr int kFilesPerKind = 20;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// 20 FLAC and 20 MP3 songs of 30 s in a Library folder, named in the library.
struct FileSongs {
  fs::path dir;
  std::string error;
  std::optional<Store> store;
  std::vector<std::int64_t> ids;
  std::vector<fs::path> flacs, mp3s;
  tolvar::engine::WorkerContext context;

  FileSongs() {
    dir = fs::temp_directory_path() / ("tolvar-save-files-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path album = dir / "Library" / "Album";
    fs::create_directories(album);
    const std::string wav = (dir / "seed.wav").string();
    if (!run("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 30 sine 440") ||
        !run("flac --silent -T TITLE=T -T ARTIST=A " + wav + " -o " + (dir / "seed.flac").string()) ||
        !run("lame --silent -b 192 --id3v2-only --tt T --ta A " + wav + " " + (dir / "seed.mp3").string())) {
      error = "encoding the seeds failed (sox, flac, lame)";
      return;
    }
    auto opened = Store::open(dir / "library.db");
    if (!opened) {
      error = opened.error().chain();
      return;
    }
    store.emplace(std::move(*opened));
    for (const std::string ext : {".flac", ".mp3"}) {
      for (int i = 0; i < kFilesPerKind; ++i) {
        const fs::path path = album / (std::to_string(i + 1) + " Song" + ext);
        fs::copy_file(dir / ("seed" + ext), path);
        (ext == ".flac" ? flacs : mp3s).push_back(path);
        const auto st = tolvar::meta::organize::file_stat(path).value();
        (void)store->db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, ?2, ?3, 'tagged')",
                                  path.string(), static_cast<std::int64_t>(st.size), st.mtime);
        const auto id = store->db().last_insert_rowid();
        tolvar::core::store::TrackIdentity names;
        names.mb_recording_id = "rec-" + std::to_string(id);
        names.title = "Song " + std::to_string(i + 1);
        names.artist = "Band";
        names.album = "Album";
        names.track_no = i + 1;
        (void)store->set_identity(id, names);
        ids.push_back(id);
      }
    }
    (void)store->db().execute("UPDATE tracks SET text_dirty = 0");
    tolvar::engine::settings::Paths paths;
    paths.library = dir / "Library";
    paths.inbox = dir / "Inbox";
    context.storage.paths = paths;
    context.storage.models = dir / "models";
    tolvar::core::folders::set_protected_folders({});
    tolvar::core::folders::set_write_into_files(true);
  }
  ~FileSongs() {
    store.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

FileSongs& file_songs() {
  static FileSongs songs;
  return songs;
}

// The same save with and without the files: the difference is the files'
// share of it.
void BM_SaveFortySongs(benchmark::State& state, bool write_files) {
  FileSongs& s = file_songs();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const std::string want = write_files ? " · wrote 40 files" : "";
  int round = 0;
  for (auto _ : state) {
    tolvar::engine::tags::TagEdit edit;
    edit.tracks = s.ids;
    edit.fields.album = "Album " + std::to_string(++round) + (write_files ? "" : " (library)");
    auto saved = tolvar::engine::save_tags(*s.store, s.context, edit, write_files);
    if (!saved || saved->suffix != want) {
      state.SkipWithError(saved ? saved->suffix.c_str() : saved.error().chain().c_str());
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_SaveFortySongs, library_only, false)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_SaveFortySongs, into_files, true)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_TagWriterAloneOnFortyFiles(benchmark::State& state) {
  FileSongs& s = file_songs();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  tolvar::core::folders::ScopedWrites writes(tolvar::core::folders::WriteScope::user_action);
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (std::size_t i = 0; i < s.ids.size(); ++i) {
      auto names = s.store->track(s.ids[i]);
      if (!names || !*names) {
        state.SkipWithError("a song lost its names");
        return;
      }
      auto song = tolvar::meta::tags::song_tags_of(**names);
      song.album = "Alone " + std::to_string(round);
      auto path = s.store->track_path(s.ids[i]);
      if (!path || !tolvar::meta::tags::write_song_tags(*path, song, {}, {}, true)) {
        state.SkipWithError("a write failed");
        return;
      }
    }
  }
}
BENCHMARK(BM_TagWriterAloneOnFortyFiles)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_MetaflacAndMid3v2OnFortyFiles(benchmark::State& state) {
  FileSongs& s = file_songs();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  int round = 0;
  for (auto _ : state) {
    const std::string album = "Tool" + std::to_string(++round);
    // One call each for all their files: the fastest way to drive them.
    std::string flac_cmd = "metaflac --remove-tag=ALBUM --set-tag=ALBUM=" + album;
    std::string mp3_cmd = "mid3v2 -A " + album;
    for (const auto& p : s.flacs) flac_cmd += " '" + p.string() + "'";
    for (const auto& p : s.mp3s) mp3_cmd += " '" + p.string() + "'";
    if (!run(flac_cmd) || !run(mp3_cmd)) {
      state.SkipWithError("metaflac or mid3v2 failed");
      return;
    }
  }
}
BENCHMARK(BM_MetaflacAndMid3v2OnFortyFiles)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

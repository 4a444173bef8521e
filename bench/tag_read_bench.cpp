// Tag reads per second over a folder of 5,000 songs of mixed formats (copies
// of a few encoded seeds, each retagged), and the same folder read once by
// mutagen for a yardstick: the counter "vs_mutagen" is our rate over its.
// Also one FLAC with 80,000 genres, read whole: it must stay far under a
// second.

#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "meta/tags/file_tags.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 5000;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

struct Library {
  fs::path dir;
  std::vector<fs::path> files;
  std::string error;

  Library() {
    dir = fs::temp_directory_path() / ("tolvar-tag-bench-" + std::to_string(::getpid()));
    const fs::path seeds = dir / "seeds";
    const fs::path songs = dir / "songs";
    fs::create_directories(seeds);
    fs::create_directories(songs);
    const std::string wav = (seeds / "seed.wav").string();
    auto at = [&](const char* name) { return (seeds / name).string(); };
    const bool ok =
        run("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 3 sine 440") &&
        run("lame --silent -b 128 --id3v2-only --tt T --ta A --tl L --ty 2001 --tn 1/9 --tg Rock " + wav + " " +
            at("v23.mp3")) &&
        run("ffmpeg -v error -y -i " + wav + " -id3v2_version 4 -metadata title=T -metadata artist=A -c:a libmp3lame " +
            at("v24.mp3")) &&
        run("flac --silent -T TITLE=T -T ARTIST=A -T GENRE=Rock " + wav + " -o " + at("seed.flac")) &&
        run("ffmpeg -v error -y -i " + wav + " -c:a libvorbis -metadata title=T " + at("seed.ogg")) &&
        run("opusenc --quiet --title T --artist A " + wav + " " + at("seed.opus")) &&
        run("ffmpeg -v error -y -i " + wav + " -c:a aac -metadata title=T -metadata track=1/9 " + at("seed.m4a")) &&
        run("ffmpeg -v error -y -i " + wav + " -metadata title=T -metadata artist=A " + at("seed.wav.wav")) &&
        run("ffmpeg -v error -y -i " + wav + " -write_id3v2 1 -metadata title=T " + at("seed.aiff"));
    if (!ok) {
      error = "encoding the seeds failed (sox, lame, flac, ffmpeg, opusenc)";
      return;
    }
    const std::vector<fs::path> kinds{seeds / "v23.mp3",  seeds / "v24.mp3",     seeds / "seed.flac",
                                      seeds / "seed.ogg", seeds / "seed.opus",   seeds / "seed.m4a",
                                      seeds / "seed.wav.wav", seeds / "seed.aiff"};
    for (int i = 0; i < kFiles; ++i) {
      const fs::path& seed = kinds[static_cast<std::size_t>(i) % kinds.size()];
      std::string ext = seed.extension().string();
      fs::path song = songs / ("song-" + std::to_string(i) + ext);
      fs::copy_file(seed, song, fs::copy_options::overwrite_existing);
      TagLib::FileRef ref(song.c_str());
      if (!ref.isNull() && ref.tag() != nullptr) {
        ref.tag()->setTitle(TagLib::String("Song number " + std::to_string(i), TagLib::String::UTF8));
        ref.tag()->setArtist(TagLib::String("Artist " + std::to_string(i % 97), TagLib::String::UTF8));
        ref.tag()->setTrack(static_cast<unsigned>(i % 20 + 1));
        ref.save();
      }
      files.push_back(std::move(song));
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

// Seconds for mutagen to open every file of the folder in one run.
double mutagen_seconds(const fs::path& songs) {
  const std::string script =
      "import mutagen, os, sys\n"
      "d = sys.argv[1]\n"
      "n = sum(1 for f in os.listdir(d) if mutagen.File(os.path.join(d, f)) is not None)\n";
  const auto start = std::chrono::steady_clock::now();
  // Debian's interpreter, the one python3-mutagen installs into.
  const bool ok = run("/usr/bin/python3 -c '" + script + "' " + songs.string());
  const auto end = std::chrono::steady_clock::now();
  return ok ? std::chrono::duration<double>(end - start).count() : 0.0;
}

void BM_ReadFileTags(benchmark::State& state) {
  Library& lib = library();
  if (!lib.error.empty()) {
    state.SkipWithError(lib.error.c_str());
    return;
  }
  std::size_t read = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const fs::path& f : lib.files) {
      auto tags = tolvar::meta::tags::read_file_tags_plain(f);
      benchmark::DoNotOptimize(tags);
      ++read;
    }
  }
  const double ours = static_cast<double>(read) /
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(static_cast<std::int64_t>(read));
  state.counters["files_per_s"] = ours;
  const double theirs_s = mutagen_seconds(lib.dir / "songs");
  if (theirs_s > 0) {
    const double theirs = kFiles / theirs_s;
    state.counters["mutagen_files_per_s"] = theirs;
    state.counters["vs_mutagen"] = ours / theirs;
  }
}
BENCHMARK(BM_ReadFileTags)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadEightyThousandGenres(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("tolvar-genre-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string wav = (dir / "a.wav").string();
  const std::string flac = (dir / "a.flac").string();
  {
    std::FILE* f = std::fopen((dir / "tags.txt").c_str(), "w");
    for (int i = 0; i < 80000; ++i) std::fprintf(f, "GENRE=genre number %d\n", i);
    std::fclose(f);
  }
  if (!run("sox -n -r 8000 -c 1 -b 16 " + wav + " synth 0.1 sine 440") || !run("flac --silent " + wav + " -o " + flac) ||
      !run("metaflac --import-tags-from=" + (dir / "tags.txt").string() + " " + flac)) {
    state.SkipWithError("making the file failed (sox, flac, metaflac)");
  } else {
    for (auto _ : state) {
      auto tags = tolvar::meta::tags::read_file_tags_plain(flac);
      if (tags.text_tags.size() != 80000) state.SkipWithError("not every genre was read");
      benchmark::DoNotOptimize(tags);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_ReadEightyThousandGenres)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Full tag writes per second on FLAC and MP3 songs (each write staged in a
// working copy, merged, saved, checked and renamed into place), and, for a
// yardstick, mutagen writing the same fields into copies of the same files:
// the counter "vs_mutagen" is our rate over its. Mutagen only saves; it
// neither stages nor verifies, so the ratio shows what the safety costs.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/folders/write_guard.h"
#include "meta/tags/tag_writer.h"

namespace {

namespace fs = std::filesystem;
namespace tags = tolvar::meta::tags;
constexpr int kFiles = 200;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

struct Songs {
  fs::path dir;
  std::string error;

  Songs() {
    dir = fs::temp_directory_path() / ("tolvar-tag-write-bench-" + std::to_string(::getpid()));
    const fs::path seeds = dir / "seeds";
    fs::create_directories(seeds);
    const std::string wav = (seeds / "seed.wav").string();
    const bool ok = run("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 30 sine 440") &&
                    run("lame --silent -b 192 --id3v2-only --tt T --ta A --tl L --ty 2001 --tn 1/9 --tg Rock " + wav +
                        " " + (seeds / "seed.mp3").string()) &&
                    run("flac --silent -T TITLE=T -T ARTIST=A -T GENRE=Rock " + wav + " -o " +
                        (seeds / "seed.flac").string());
    if (!ok) error = "encoding the seeds failed (sox, lame, flac)";
  }
  ~Songs() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Fresh copies of one seed in a folder of their own.
  std::vector<fs::path> copies(const std::string& ext, const std::string& folder) const {
    const fs::path out = dir / folder;
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    std::vector<fs::path> files;
    for (int i = 0; i < kFiles; ++i) {
      fs::path p = out / ("song-" + std::to_string(i) + ext);
      fs::copy_file(dir / "seeds" / ("seed" + ext), p);
      files.push_back(std::move(p));
    }
    return files;
  }
};

Songs& songs() {
  static Songs s;
  return s;
}

const std::vector<tags::TextTagRow> kTextTags{
    {"MusicBrainz", "genre", "track", "Rock", 5}, {"Last.fm", "tag", "track", "indie", 80},
    {"Last.fm", "tag", "track", "melancholy", 30}, {"Discogs", "style", "release", "Post-Punk", 1}};

const std::vector<tags::FieldRow> kFields{
    {"MusicBrainz", "track", "label", "Warp"},          {"MusicBrainz", "track", "date", "1987-05-01"},
    {"MusicBrainz", "track", "isrc", "GBAAA8700001"},   {"MusicBrainz", "track", "musicbrainz_albumid", "alb-1"},
    {"MusicBrainz", "track", "catalognumber", "WARP 1"}, {"MusicBrainz", "track", "composer", "Comp Oser"},
    {"Last.fm", "track", "lastfm_url", "https://last.fm/x"}};

// Seconds mutagen takes for the writes alone, timed inside the interpreter.
double mutagen_seconds(const std::string& ext, const std::string& folder) {
  const std::string script = R"PY(
import os, sys, time
from mutagen.flac import FLAC
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TPE2, TRCK, UFID, TCON, TPUB, TDRC, TSRC, TXXX, TCOM
d = sys.argv[1]
files = sorted(os.path.join(d, f) for f in os.listdir(d))
start = time.perf_counter()
for i, p in enumerate(files):
    if p.endswith(".flac"):
        f = FLAC(p)
        f["TITLE"] = "Title %d" % i
        f["ARTIST"] = "New Artist"
        f["ALBUM"] = "New Album"
        f["ALBUMARTIST"] = "New Artist"
        f["TRACKNUMBER"] = "7"
        f["MUSICBRAINZ_TRACKID"] = "rec-id"
        f["GENRE"] = ["indie", "Rock", "Post-Punk"]
        f["LABEL"] = "Warp"
        f["DATE"] = "1987-05-01"
        f["ISRC"] = "GBAAA8700001"
        f["MUSICBRAINZ_ALBUMID"] = "alb-1"
        f["CATALOGNUMBER"] = "WARP 1"
        f["COMPOSER"] = "Comp Oser"
        f["LASTFM_URL"] = "https://last.fm/x"
        f["DECADE"] = "1980s"
        f["STYLE"] = "Post-Punk"
        f["MOOD"] = "melancholy"
        f["TOLVAR_TAGS"] = ["discogs:style:Post-Punk", "lastfm:tag:indie", "lastfm:tag:melancholy", "musicbrainz:genre:Rock"]
        f.save()
    else:
        t = ID3(p)
        t.add(TIT2(encoding=3, text="Title %d" % i))
        t.add(TPE1(encoding=3, text="New Artist"))
        t.add(TALB(encoding=3, text="New Album"))
        t.add(TPE2(encoding=3, text="New Artist"))
        t.add(TRCK(encoding=3, text="7"))
        t.add(UFID(owner="http://musicbrainz.org", data=b"rec-id"))
        t.add(TCON(encoding=3, text=["indie", "Rock", "Post-Punk"]))
        t.add(TPUB(encoding=3, text="Warp"))
        t.add(TDRC(encoding=3, text="1987-05-01"))
        t.add(TSRC(encoding=3, text="GBAAA8700001"))
        t.add(TCOM(encoding=3, text="Comp Oser"))
        for desc, value in (("MusicBrainz Album Id", "alb-1"), ("CATALOGNUMBER", "WARP 1"), ("LASTFM_URL", "https://last.fm/x"),
                            ("DECADE", "1980s"), ("STYLE", "Post-Punk"), ("MOOD", "melancholy"),
                            ("TOLVAR_TAGS", ["discogs:style:Post-Punk", "lastfm:tag:indie", "lastfm:tag:melancholy", "musicbrainz:genre:Rock"])):
            t.add(TXXX(encoding=3, desc=desc, text=value))
        t.save(p, v2_version=3)
print(time.perf_counter() - start)
)PY";
  const fs::path script_path = songs().dir / "mutagen_write.py";
  if (std::FILE* f = std::fopen(script_path.c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  songs().copies(ext, folder);
  // Debian's interpreter, the one python3-mutagen installs into.
  const std::string command = "/usr/bin/python3 " + script_path.string() + " " + (songs().dir / folder).string();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  char line[128] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = ::pclose(pipe);
  return got && status == 0 ? std::atof(line) : 0.0;
}

void BM_WriteSongTags(benchmark::State& state, const std::string& ext) {
  Songs& s = songs();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  tolvar::core::folders::ScopedWrites writes(tolvar::core::folders::WriteScope::user_action);
  const std::vector<fs::path> files = s.copies(ext, "ours" + ext);
  tags::SongTagSet song;
  song.has_track_number = true;
  song.track_number = 7;
  song.recording_id = "rec-id";
  song.artist = "New Artist";
  song.album = "New Album";
  std::size_t written = 0;
  std::size_t failed = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < files.size(); ++i) {
      song.title = "Title " + std::to_string(i + written);
      if (tags::write_song_tags(files[i], song, kTextTags, kFields, true)) {
        ++written;
      } else {
        ++failed;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (failed > 0) state.SkipWithError("some writes failed");
  const double ours = static_cast<double>(written) / seconds;
  state.SetItemsProcessed(static_cast<std::int64_t>(written));
  state.counters["writes_per_s"] = ours;
  const double theirs_s = mutagen_seconds(ext, "mutagen" + ext);
  if (theirs_s > 0) {
    const double theirs = kFiles / theirs_s;
    state.counters["mutagen_writes_per_s"] = theirs;
    state.counters["vs_mutagen"] = ours / theirs;
  }
}
BENCHMARK_CAPTURE(BM_WriteSongTags, flac, std::string(".flac"))->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_WriteSongTags, mp3, std::string(".mp3"))->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

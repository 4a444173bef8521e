// How fast songs are measured: loudness and fingerprints per song, on one
// core and on 16 at once, beside Debian's loudgain and fpcalc on the same
// files (both must exit with 0, or the run stops with their status).
//
//   analysis_bench [FOLDER] [benchmark flags]
//     Runs over the music files of FOLDER (not its sub-folders); without
//     one, over 16 generated three-minute stereo FLAC songs.
//   analysis_bench --measure-one=FILE
//     Measures FILE once as the library does (decode, fingerprint, sound
//     features, axis measures) into a scratch library and prints the wall
//     time; run it under GNU time's -v for the memory peak
//     (bench/analysis_memory.sh does).
//
// Times are wall times throughout: the outside tools spend theirs in child
// processes, and the scaling question is one of wall time too.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/analysis/decode.h"
#include "core/analysis/fingerprint.h"
#include "core/analysis/loudness.h"
#include "core/analysis/resample.h"
#include "core/analysis/test_audio.h"
#include "core/store/measure_file.h"
#include "core/store/store.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace analysis = tolvar::core::analysis;

constexpr int kGeneratedFiles = 16;
constexpr double kSongSeconds = 180.0;
constexpr std::uint32_t kRate = 44100;

bool is_music_file(const fs::path& p) {
  static constexpr std::string_view kExtensions[] = {".mp3", ".flac", ".ogg", ".oga", ".opus", ".m4a", ".mp4",
                                                     ".aac", ".wav",  ".aif", ".aiff", ".caf", ".mka", ".webm"};
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions);
}

struct Songs {
  fs::path generated;  // our own temp folder, removed at the end
  std::vector<fs::path> files;
  std::string error;

  void generate() {
    generated = fs::temp_directory_path() / ("tolvar-analysis-bench-" + std::to_string(::getpid()));
    fs::create_directories(generated);
    for (int i = 0; i < kGeneratedFiles; ++i) {
      const auto left = analysis::testing::song(kRate, kSongSeconds, 2 * i + 1);
      const auto right = analysis::testing::song(kRate, kSongSeconds, 2 * i + 2);
      std::vector<float> stereo(left.size() * 2);
      for (std::size_t k = 0; k < left.size(); ++k) {
        stereo[2 * k] = left[k];
        stereo[2 * k + 1] = right[k];
      }
      const auto wav = generated / ("song" + std::to_string(i) + ".wav");
      const auto flac = generated / ("song" + std::to_string(i) + ".flac");
      analysis::testing::write_wav(wav, stereo, kRate, 2, analysis::testing::WavFormat::Pcm16);
      bool ok = false;
      analysis::testing::run("ffmpeg -nostdin -loglevel error -y -i " + analysis::testing::quoted(wav) + " " +
                                 analysis::testing::quoted(flac),
                             &ok);
      fs::remove(wav);
      if (!ok) {
        error = "ffmpeg could not make the bench songs";
        return;
      }
      files.push_back(flac);
    }
  }

  void read_folder(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec) && is_music_file(it->path())) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    if (ec) error = fmt::format("{}: {}", folder.string(), ec.message());
    if (error.empty() && files.empty()) error = folder.string() + " holds no music files";
  }

  ~Songs() {
    if (generated.empty()) return;
    std::error_code ec;
    fs::remove_all(generated, ec);
  }
};

Songs& songs() {
  static Songs s;
  return s;
}

// Runs a tool with its output thrown away; its exit status, or -1 when it
// could not start or did not exit normally.
int run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Each thread walks the songs from its own start, so 16 threads measure 16
// different files at any time and every file gets its turn.
class SongCursor {
 public:
  explicit SongCursor(benchmark::State& state) : state_(state) {
    const Songs& s = songs();
    if (!s.error.empty()) {
      state.SkipWithError(s.error.c_str());
      return;
    }
    next_ = static_cast<std::size_t>(state.thread_index());
  }
  bool ok() const { return songs().error.empty(); }
  const fs::path& next() {
    const auto& files = songs().files;
    return files[next_++ % files.size()];
  }
  void fail(const std::string& why) {
    failure_ = why;
    state_.SkipWithError(failure_.c_str());
  }

 private:
  benchmark::State& state_;
  std::size_t next_ = 0;
  std::string failure_;
};

void report_songs(benchmark::State& state) {
  state.counters["songs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void run_peer(benchmark::State& state, const char* tool, std::vector<std::string> args) {
  SongCursor songs_left(state);
  if (!songs_left.ok()) return;
  args.insert(args.begin(), tool);
  args.emplace_back();
  for (auto _ : state) {
    const fs::path& file = songs_left.next();
    args.back() = file.string();
    const int status = run_tool(args);
    if (status != 0) {
      songs_left.fail(status < 0 ? fmt::format("{} could not run (is it installed?)", tool)
                                 : fmt::format("{} exited with {} on {}", tool, status, file.string()));
      break;
    }
  }
  report_songs(state);
}

void BM_Loudness(benchmark::State& state) {
  SongCursor songs_left(state);
  if (!songs_left.ok()) return;
  double audio_s = 0.0;
  for (auto _ : state) {
    const fs::path& file = songs_left.next();
    auto l = analysis::measure_loudness(file);
    if (!l) {
      songs_left.fail(file.string() + ": " + l.error().chain());
      break;
    }
    audio_s += l->secs;
  }
  report_songs(state);
  // Per core: each thread's audio over its own time.
  state.counters["x_realtime_per_core"] =
      benchmark::Counter(audio_s, benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}

void BM_Loudgain(benchmark::State& state) { run_peer(state, "loudgain", {"-q", "-O"}); }

// The fingerprint-only path: decoding is part of both sides, as fpcalc
// decodes the file too.
void BM_Fingerprint(benchmark::State& state) {
  SongCursor songs_left(state);
  if (!songs_left.ok()) return;
  for (auto _ : state) {
    const fs::path& file = songs_left.next();
    auto fp = analysis::fingerprint_head(file);
    if (!fp) {
      songs_left.fail(file.string() + ": " + fp.error().chain());
      break;
    }
    benchmark::DoNotOptimize(fp);
  }
  report_songs(state);
}

void BM_Fpcalc(benchmark::State& state) { run_peer(state, "fpcalc", {"-plain"}); }

// Twenty windows of a 3-minute song at a common rate and at an odd one
// whose ratio to the model rate needs all 24,000 filter phases.
void BM_ModelWindows(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  static std::map<std::uint32_t, analysis::DecodedAudio> made;  // benchmarks run one at a time
  auto [at, fresh] = made.try_emplace(rate);
  if (fresh) at->second = {analysis::testing::song(rate, kSongSeconds, 3), rate};
  const analysis::DecodedAudio& audio = at->second;
  const auto len24 = analysis::resampled_length(audio.samples.size(), rate);
  const auto ranges = analysis::window_ranges(20, len24, analysis::kWindowLen);
  for (auto _ : state) {
    auto windows = analysis::resample_to_model_rate(audio, ranges);
    if (!windows) {
      state.SkipWithError(windows.error().chain().c_str());
      break;
    }
    benchmark::DoNotOptimize(windows);
  }
}
BENCHMARK(BM_ModelWindows)->Arg(44100)->Arg(44101)->Unit(benchmark::kMillisecond)->UseRealTime();

const int kThreads[] = {1, 16};

void register_benchmarks() {
  for (auto [name, fn] : std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>>{
           {"BM_Loudness", BM_Loudness},
           {"BM_Loudgain", BM_Loudgain},
           {"BM_Fingerprint", BM_Fingerprint},
           {"BM_Fpcalc", BM_Fpcalc}}) {
    auto* b = benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime();
    for (int t : kThreads) b->Threads(t);
  }
}

// Measures one file into a scratch library, as the library's analysis does.
int measure_one(const fs::path& file) {
  const fs::path dir = fs::temp_directory_path() / ("tolvar-measure-one-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directories(dir, ec);
  int rc = 1;
  {
    auto store = tolvar::core::store::Store::open(dir / "library.db");
    if (!store) {
      std::fprintf(stderr, "library: %s\n", store.error().chain().c_str());
    } else if (auto added = store->db().execute(
                   "INSERT INTO tracks (path, size, mtime, status) VALUES (?1, 1, 1, 'new')", file.string());
               !added) {
      std::fprintf(stderr, "track: %s\n", added.error().chain().c_str());
    } else {
      const std::int64_t id = store->db().last_insert_rowid();
      const auto start = std::chrono::steady_clock::now();
      auto measured = tolvar::core::store::measure_file(*store, id, file);
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      auto error = store->db().query_optional<std::optional<std::string>>(
          "SELECT error FROM tracks WHERE id = " + std::to_string(id));
      const std::string failure = error && *error && **error ? ***error : "";
      if (!measured) {
        std::fprintf(stderr, "measure_file: %s\n", measured.error().chain().c_str());
      } else if (!failure.empty()) {
        std::fprintf(stderr, "measure_file: the track failed: %s\n", failure.c_str());
      } else {
        std::printf("measure_file %s: %.2f s wall\n", file.c_str(), wall);
        rc = 0;
      }
    }
  }
  fs::remove_all(dir, ec);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--measure-one=")) return measure_one(fs::path(arg.substr(14)));
    if (arg.starts_with("--")) {
      rest.push_back(argv[i]);
    } else if (folder.empty()) {
      folder = arg;
    } else {
      std::fprintf(stderr, "usage: %s [FOLDER] [benchmark flags] | --measure-one=FILE\n", argv[0]);
      return 2;
    }
  }
  if (folder.empty()) {
    songs().generate();
  } else {
    songs().read_folder(folder);
  }
  if (!songs().error.empty()) {
    std::fprintf(stderr, "%s\n", songs().error.c_str());
    return 1;
  }
  std::printf("%zu songs from %s\n", songs().files.size(), folder.empty() ? "the generated set" : folder.c_str());

  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  register_benchmarks();
  const auto start = std::chrono::steady_clock::now();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("elapsed: %.1f s wall\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}

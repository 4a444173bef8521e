// How fast a song is measured: loudness and fingerprint per core, in times
// real time, beside Debian's loudgain and fpcalc on the same files; and how
// both scale when 16 songs are measured on 16 cores at once.
//
// The files are generated once per run: 16 three-minute stereo FLAC songs.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/analysis/decode.h"
#include "core/analysis/fingerprint.h"
#include "core/analysis/loudness.h"
#include "core/analysis/test_audio.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace analysis = tolvar::core::analysis;

constexpr int kFiles = 16;
constexpr double kSongSeconds = 180.0;
constexpr std::uint32_t kRate = 44100;

struct Songs {
  fs::path dir;
  std::vector<fs::path> files;
  std::string error;

  Songs() {
    dir = fs::temp_directory_path() / ("tolvar-analysis-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (int i = 0; i < kFiles; ++i) {
      const auto left = analysis::testing::song(kRate, kSongSeconds, 2 * i + 1);
      const auto right = analysis::testing::song(kRate, kSongSeconds, 2 * i + 2);
      std::vector<float> stereo(left.size() * 2);
      for (std::size_t k = 0; k < left.size(); ++k) {
        stereo[2 * k] = left[k];
        stereo[2 * k + 1] = right[k];
      }
      const auto wav = dir / ("song" + std::to_string(i) + ".wav");
      const auto flac = dir / ("song" + std::to_string(i) + ".flac");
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
  ~Songs() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Songs& songs() {
  static Songs s;
  return s;
}

// Runs a tool on a file, its output thrown away; false when it could not start.
bool run_tool(const std::vector<std::string>& argv) {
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
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return true;
}

// Each thread takes its own song, so 16 threads measure 16 different files.
const fs::path* song_for(benchmark::State& state) {
  const Songs& s = songs();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return nullptr;
  }
  return &s.files[static_cast<std::size_t>(state.thread_index()) % s.files.size()];
}

void report(benchmark::State& state) {
  const double audio = kSongSeconds * static_cast<double>(state.iterations());
  // Per core: each thread's audio over its own time; total: all threads'.
  state.counters["x_realtime_per_core"] =
      benchmark::Counter(audio, benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
  state.counters["x_realtime_total"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}

void BM_Loudness(benchmark::State& state) {
  const fs::path* file = song_for(state);
  if (file == nullptr) return;
  for (auto _ : state) {
    auto l = analysis::measure_loudness(*file);
    if (!l) {
      state.SkipWithError(l.error().chain().c_str());
      break;
    }
    benchmark::DoNotOptimize(l);
  }
  report(state);
}

void BM_Loudgain(benchmark::State& state) {
  const fs::path* file = song_for(state);
  if (file == nullptr) return;
  for (auto _ : state) {
    if (!run_tool({"loudgain", "-q", "-O", file->string()})) {
      state.SkipWithError("loudgain is not installed");
      break;
    }
  }
  report(state);
}

// Decoding is part of both sides: fpcalc decodes the file too.
void BM_Fingerprint(benchmark::State& state) {
  const fs::path* file = song_for(state);
  if (file == nullptr) return;
  for (auto _ : state) {
    auto audio = analysis::probe_audio(*file);
    if (!audio) {
      state.SkipWithError(audio.error().chain().c_str());
      break;
    }
    auto fp = analysis::fingerprint_file(*audio);
    benchmark::DoNotOptimize(fp);
  }
  report(state);
}

void BM_Fpcalc(benchmark::State& state) {
  const fs::path* file = song_for(state);
  if (file == nullptr) return;
  for (auto _ : state) {
    if (!run_tool({"fpcalc", "-plain", file->string()})) {
      state.SkipWithError("fpcalc is not installed");
      break;
    }
  }
  report(state);
}

// Wall time throughout: the outside tools spend theirs in child processes,
// and the scaling question is one of wall time too.
BENCHMARK(BM_Loudness)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(kFiles);
BENCHMARK(BM_Loudgain)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(kFiles);
BENCHMARK(BM_Fingerprint)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(kFiles);
BENCHMARK(BM_Fpcalc)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(kFiles);

}  // namespace

BENCHMARK_MAIN();

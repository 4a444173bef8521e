// The whole way from a song file to ALSA: the playback thread, the sample
// source with the equaliser and loudness gain on, and the output's pull
// thread writing into a null PCM, which takes samples as fast as they come.
// Timed as CPU per second of audio beside sox doing ten equaliser bands and a
// gain into the same PCM, and as the time from `play` to the first sample
// handed to the output (FLAC, MP3 and a two-hour FLAC), warm cache.
//
// The ALSA configuration is the bench's own (ALSA_CONFIG_PATH, set before any
// ALSA call): no sound card is touched.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/events.h"
#include "engine/playback/eq.h"
#include "engine/playback/normalise.h"
#include "engine/playback/player.h"
#include "engine/playback/tap.h"

namespace {

namespace fs = std::filesystem;
namespace playback = tolvar::engine::playback;
using Notice = tolvar::engine::EngineEvent::PlayerNotice;

constexpr double kSongSeconds = 180.0;

const fs::path& bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / fmt::format("tolvar-output-bench-{}", ::getpid());
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

fs::path make_song(const std::string& name, double seconds) {
  const fs::path p = bench_dir() / name;
  if (fs::exists(p)) return p;
  const fs::path wav = bench_dir() / (name + ".wav");
  std::string cmd = fmt::format(
      "sox -n -r 44100 -c 2 -b 16 '{}' synth {} sine 110-880 sine 220-440 tremolo 3 40 gain -6 2>/dev/null",
      wav.string(), seconds);
  if (p.extension() == ".mp3") {
    cmd += fmt::format(" && lame --quiet -b 192 '{}' '{}'", wav.string(), p.string());
  } else {
    cmd += fmt::format(" && flac --silent -f -o '{}' '{}'", p.string(), wav.string());
  }
  const int rc = std::system(cmd.c_str());
  fs::remove(wav);
  return rc == 0 ? p : fs::path();
}

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

struct Rig {
  std::shared_ptr<tolvar::engine::EventChannel> events = std::make_shared<tolvar::engine::EventChannel>();
  std::shared_ptr<playback::Normaliser> normaliser = std::make_shared<playback::Normaliser>();
  std::shared_ptr<playback::EqSettings> eq = std::make_shared<playback::EqSettings>();
  std::shared_ptr<playback::Player> player;

  explicit Rig(const fs::path& song) {
    eq->load(nlohmann::json{{"on", true}, {"gains", {6, 5, 4, 2, 0.5, -1, -2, 1, 3, 4}}, {"preamp", -1}});
    normaliser->store_mode(1);
    normaliser->install_table({{song.string(), {-3.0f, 2.0f}}});
    player = playback::Player::start(normaliser, eq, events);
    player->restore_volume();
    player->ping();
  }
  ~Rig() { player->shutdown_for_test(); }

  bool wait_ended(std::uint64_t entry) {
    while (auto event = events->recv_for(std::chrono::seconds(60))) {
      if (auto* n = event->get<Notice>()) {
        if (auto* e = std::get_if<Notice::Ended>(&n->notice); e && e->entry == entry) return true;
      }
    }
    return false;
  }
};

void BM_PlayIntoNullPcm(benchmark::State& state, const char* name) {
  const fs::path song = make_song(name, kSongSeconds);
  if (song.empty()) {
    state.SkipWithError("could not make the song");
    return;
  }
  Rig rig(song);
  std::uint64_t entry = 0, songs = 0;
  const double cpu_before = cpu_seconds(RUSAGE_SELF);
  for (auto _ : state) {
    rig.player->play(++entry, song.string());
    if (!rig.wait_ended(entry)) {
      state.SkipWithError("the song never ended");
      return;
    }
    ++songs;
  }
  const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
  state.counters["cpu_pct_of_core_per_audio_s"] = cpu / (static_cast<double>(songs) * kSongSeconds) * 100.0;
}
BENCHMARK_CAPTURE(BM_PlayIntoNullPcm, flac, "song.flac")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_PlayIntoNullPcm, mp3, "song.mp3")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_SoxIntoNullPcm(benchmark::State& state, const char* name) {
  const fs::path song = make_song(name, kSongSeconds);
  if (song.empty()) {
    state.SkipWithError("could not make the song");
    return;
  }
  // This sox reads no MP3: ffmpeg decodes it into sox's own format.
  std::string cmd = song.extension() == ".mp3"
                        ? fmt::format("ffmpeg -nostdin -loglevel error -i '{}' -f sox - | sox -q -t sox - -t alsa default",
                                      song.string())
                        : fmt::format("sox -q '{}' -t alsa default", song.string());
  for (int f : {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}) cmd += fmt::format(" equalizer {} 1.1q 3", f);
  cmd += " gain -4 2>/dev/null";
  std::uint64_t songs = 0;
  const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("sox failed");
      return;
    }
    ++songs;
  }
  const double cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
  state.counters["cpu_pct_of_core_per_audio_s"] = cpu / (static_cast<double>(songs) * kSongSeconds) * 100.0;
}
BENCHMARK_CAPTURE(BM_SoxIntoNullPcm, flac, "song.flac")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_SoxIntoNullPcm, mp3, "song.mp3")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// From `play` to the first sample the output thread pulls (the tap sees it
// then), the song's file already in the page cache.
void BM_PlayToFirstSample(benchmark::State& state, const char* name, double seconds) {
  const fs::path song = make_song(name, seconds);
  if (song.empty()) {
    state.SkipWithError("could not make the song");
    return;
  }
  Rig rig(song);
  auto tap = rig.player->tap();
  tap->set_wanted(true);
  std::uint64_t entry = 0;
  for (auto _ : state) {
    const std::uint64_t before = tap->written();
    rig.player->play(++entry, song.string());
    while (tap->written() == before) {
    }
    state.PauseTiming();
    rig.player->stop();
    rig.player->ping();
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(BM_PlayToFirstSample, flac, "song.flac", kSongSeconds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PlayToFirstSample, mp3, "song.mp3", kSongSeconds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PlayToFirstSample, two_hour_flac, "long.flac", 7200.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Before any ALSA call: the bench's own configuration, one null device.
  const fs::path config = bench_dir() / "asound.conf";
  std::ofstream(config) << "pcm.!default { type null }\nctl.!default { type hw card 0 }\n";
  setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}

// The player's per-sample work must stay a small share of one core: the
// sample source (loudness gain with a ramp running, ten equaliser sections,
// the tap's feed) is timed over a three-minute song beside sox doing ten
// equaliser bands and a gain on the same file. Also timed: building the
// gain table of a 50,000-song library and one autoplay pick among 50,000
// placed songs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/store/store.h"
#include "engine/playback/eq.h"
#include "engine/playback/normalise.h"
#include "engine/playback/player_source.h"
#include "engine/playback/queue.h"

namespace {

namespace fs = std::filesystem;
namespace playback = tolvar::engine::playback;

constexpr double kSongSeconds = 180.0;

const fs::path& bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / fmt::format("tolvar-playback-bench-{}", ::getpid());
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// A three-minute 44.1 kHz stereo FLAC of something song-like.
const fs::path& song_file() {
  static const fs::path file = [] {
    const fs::path p = bench_dir() / "song.flac";
    const std::string cmd = fmt::format(
        "sox -n -r 44100 -c 2 -b 16 '{}' synth {} sine 110-880 sine 220-440 tremolo 3 40 gain -6 2>/dev/null",
        p.string(), kSongSeconds);
    if (std::system(cmd.c_str()) != 0) return fs::path();
    return p;
  }();
  return file;
}

void BM_PlayerSource(benchmark::State& state) {
  const fs::path& file = song_file();
  if (file.empty()) {
    state.SkipWithError("sox could not make the song");
    return;
  }
  auto eq = std::make_shared<playback::EqSettings>();
  eq->load(nlohmann::json{{"on", true}, {"gains", {6, 5, 4, 2, 0.5, -1, -2, 1, 3, 4}}, {"preamp", -1}});
  auto normaliser = std::make_shared<playback::Normaliser>();
  normaliser->store_mode(1);
  normaliser->install_table({{file.string(), {-3.0f, 2.0f}}});
  auto tap = std::make_shared<playback::SignalTap>();
  tap->set_wanted(true);
  std::uint64_t samples = 0;
  for (auto _ : state) {
    auto source = playback::PlayerSource::open(file, normaliser, eq, tap);
    if (!source) {
      state.SkipWithError(source.error().chain().c_str());
      return;
    }
    float sink = 0.0f;
    std::uint64_t n = 0;
    while (auto x = source->next()) {
      sink += *x;
      // A mode change every 200 ms keeps a gain ramp running throughout.
      if (++n % 17640 == 0) normaliser->store_mode(normaliser->mode() == 1 ? 2 : 1);
    }
    benchmark::DoNotOptimize(sink);
    samples += n;
  }
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(samples) / (44100.0 * 2),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayerSource)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The decoding alone, to tell the source's own share from the decoder's.
void BM_DecodeOnly(benchmark::State& state) {
  const fs::path& file = song_file();
  if (file.empty()) {
    state.SkipWithError("sox could not make the song");
    return;
  }
  std::uint64_t samples = 0;
  for (auto _ : state) {
    auto decoder = tolvar::core::analysis::AudioDecoder::open(file);
    if (!decoder) {
      state.SkipWithError(decoder.error().chain().c_str());
      return;
    }
    while (auto block = decoder->next()) {
      if (!*block) break;
      samples += (*block)->samples.size();
    }
  }
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(samples) / (44100.0 * 2),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_SoxTenBandsAndGain(benchmark::State& state) {
  const fs::path& file = song_file();
  if (file.empty()) {
    state.SkipWithError("sox could not make the song");
    return;
  }
  std::string cmd = fmt::format("sox '{}' -t f32 /dev/null", file.string());
  for (int f : {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}) cmd += fmt::format(" equalizer {} 1.1q 3", f);
  cmd += " gain -4 2>/dev/null";
  std::uint64_t songs = 0;
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("sox failed");
      return;
    }
    ++songs;
  }
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(songs) * kSongSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoxTenBandsAndGain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

constexpr int kTracks = 50'000;

void BM_BuildGainTable(benchmark::State& state) {
  const fs::path db = bench_dir() / "library.db";
  auto store = tolvar::core::store::Store::open(db);
  if (!store) {
    state.SkipWithError(store.error().chain().c_str());
    return;
  }
  auto filled = tolvar::core::sql::immediate_transaction(store->db(), [&]() -> tolvar::base::Result<void> {
    if (TRY(store->db().query_one<std::int64_t>("SELECT COUNT(*) FROM tracks")) > 0) return {};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> lufs(-25.0f, -5.0f);
    for (int i = 0; i < kTracks; ++i) {
      const int album = i / 10;
      TRY(store->db().execute(
          "INSERT INTO tracks (path, size, mtime, status, title, artist, album, mb_release_group_id)"
          " VALUES (?1, 1, 1, 'tagged', ?2, ?3, ?4, ?5)",
          fmt::format("/music/Artist {}/Album {}/{:02} Song.flac", album / 5, album, i % 10), fmt::format("Song {}", i),
          fmt::format("Artist {}", album / 5), fmt::format("Album {}", album),
          album % 4 == 0 ? std::optional<std::string>(fmt::format("rg-{}", album)) : std::nullopt));
      TRY(store->put_loudness(store->db().last_insert_rowid(), 1, 1,
                              tolvar::core::analysis::Loudness{lufs(rng), -1.5f, 200.0f}));
    }
    return {};
  });
  if (!filled) {
    state.SkipWithError(filled.error().chain().c_str());
    return;
  }
  playback::Normaliser normaliser;
  std::size_t entries = 0;
  for (auto _ : state) {
    auto built = playback::build_gain_table(*store, normaliser);
    if (!built) {
      state.SkipWithError(built.error().chain().c_str());
      return;
    }
    entries = *built;
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_BuildGainTable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AutoplayPick(benchmark::State& state) {
  std::vector<playback::SongSlot> slots(kTracks);
  std::vector<std::uint8_t> playable(kTracks, 1);
  std::vector<playback::MapPosition> positions(kTracks);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
  for (int i = 0; i < kTracks; ++i) {
    slots[i] = fmt::format("/music/{}.flac", i);
    positions[i] = {coord(rng), coord(rng), coord(rng)};
  }
  playback::PlayQueue queue;
  for (int i = 0; i < 2000; ++i) queue.note_played(static_cast<std::uint64_t>(i) * 7, "");
  std::int32_t current = 1;
  for (auto _ : state) {
    const playback::AutoplayContext ctx{slots, playable, positions, kTracks, kTracks, current, 0};
    const auto pick = queue.next_pick(ctx);
    benchmark::DoNotOptimize(pick);
    current = (current + 7919) % kTracks;
  }
}
BENCHMARK(BM_AutoplayPick)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}

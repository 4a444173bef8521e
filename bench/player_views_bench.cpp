// The player's timeline view and one status pass over a 50,000-song list
// with 500 songs played: both must stay well under 5 ms.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "engine/playback/player.h"
#include "ui/player/player_area.h"
#include "ui/shell/areas.h"
#include "ui/shell/outbox.h"

namespace {

namespace pb = tolvar::engine::playback;
using namespace tolvar::ui;

// Takes every command and plays nothing: the views are what is measured.
class QuietEngine final : public pb::PlayerControl {
 public:
  void play(std::uint64_t entry, const std::string&) override { entry_ = entry; }
  void play_with_flag(std::uint64_t entry, const std::string&, std::uint8_t) override { entry_ = entry; }
  void toggle() override {}
  void seek(float) override {}
  void set_entry(std::optional<std::uint64_t> entry) override { entry_ = entry; }
  void stop() override { entry_.reset(); }
  pb::PlayerStatus status() const override {
    pb::PlayerStatus s;
    s.entry = entry_;
    s.playing = entry_.has_value();
    s.position = std::chrono::seconds(42);
    s.duration = std::chrono::seconds(200);
    return s;
  }
  std::vector<pb::PlayRecord> take_pending() override { return {}; }
  std::vector<pb::PlayRecord> stop_and_wait(std::chrono::milliseconds) override { return {}; }
  void set_volume(float) override {}
  std::optional<std::string> pick_output(const pb::OutputChoice&) override { return std::nullopt; }
  std::vector<pb::PlayRecord> flush_plays(std::chrono::milliseconds) override { return {}; }
  std::shared_ptr<pb::SignalTap> tap() const override { return nullptr; }

 private:
  std::optional<std::uint64_t> entry_;
};

std::shared_ptr<Areas> busy_player() {
  auto areas = build_areas(std::make_shared<tolvar::engine::EventChannel>(), std::nullopt, std::nullopt);
  attach_outbox_sink(*areas, [](UiEvent) {});
  areas->player.set_engine_starter([](auto, auto, auto) { return std::make_shared<QuietEngine>(); });
  auto list = std::make_shared<SongList>();
  constexpr std::size_t kSongs = 50'000;
  for (std::size_t i = 0; i < kSongs; ++i) {
    list->slots.push_back(fmt::format("/music/Artist {}/Album {}/{:02} Song.flac", i % 900, i % 4000, i % 12));
    list->ids.push_back(static_cast<std::int64_t>(i) + 1);
    list->titles.push_back(fmt::format("Song {}", i));
    list->display_paths.push_back(fmt::format("Artist {}/Album {}", i % 900, i % 4000));
    list->sound_positions.push_back({static_cast<float>(i % 300), static_cast<float>(i / 300), 0});
    list->word_positions.push_back({static_cast<float>(i % 200), static_cast<float>(i / 200), 0});
  }
  list->placed = kSongs;
  list->total = kSongs;
  areas->player.set_song_list(list, nullptr);
  for (std::uint64_t i = 0; i < 500; ++i) (void)play_tracks(areas->player, *areas, list, {i * 97 % kSongs});
  for (std::int64_t i = 0; i < 20; ++i) areas->player.queue_tracks({i * 13 + 5}, false);
  return areas;
}

void BM_TimelineView(benchmark::State& state) {
  auto areas = busy_player();
  for (auto _ : state) {
    auto view = areas->player.timeline_view(*areas);
    benchmark::DoNotOptimize(timeline_text(view));
  }
}
BENCHMARK(BM_TimelineView)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StatusPass(benchmark::State& state) {
  auto areas = busy_player();
  StatusLoopState loop;
  for (auto _ : state) {
    loop.passes = 20;
    areas->player.mark_queue_changed();
    benchmark::DoNotOptimize(player_status_pass(areas->player, *areas, loop));
  }
}
BENCHMARK(BM_StatusPass)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The tag stage over 2,000 identified songs in 170 album folders, with
// MusicBrainz stood in for on 127.0.0.1 and no pacing waits: every tenth
// song was matched onto a single, so each folder's release is chosen and
// those songs are moved onto it, then every song is finished. Reports the
// stage's own time per song and the peak memory of the process.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "peak_memory.h"
#include "core/store/store.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/tag_stage.h"
#include "meta/services/http_client.h"
#include "meta/services/musicbrainz_records.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolvar::core::store::Store;
namespace pipeline = tolvar::meta::pipeline;
namespace services = tolvar::meta::services;

constexpr int kSongs = 2000;
constexpr int kFolders = 170;

int folder_of(int song) { return song * kFolders / kSongs; }
int first_of(int folder) { return (folder * kSongs + kFolders - 1) / kFolders; }
std::string recording_id(int song) { return fmt::format("{:08d}-0000-0000-0000-{:012d}", folder_of(song), song); }
std::string album_id(int folder) { return fmt::format("rel-{}", folder); }

std::vector<int> songs_in(int folder) {
  std::vector<int> out;
  for (int s = first_of(folder); s < kSongs && folder_of(s) == folder; ++s) out.push_back(s);
  return out;
}

json credit() { return json::array({{{"name", "Ann"}, {"joinphrase", ""}, {"artist", {{"id", "art-1"}, {"name", "Ann"}}}}}); }

json listed(const std::string& id, const std::string& title, int position, std::size_t tracks) {
  return {{"id", id},
          {"title", title},
          {"status", "Official"},
          {"artist-credit", credit()},
          {"release-group", {{"id", "rg-" + id}, {"primary-type", "Album"}}},
          {"track-count", tracks},
          {"media", json::array({{{"position", 1},
                                  {"track-count", tracks},
                                  {"track", json::array({{{"position", position}, {"number", std::to_string(position)}}})}}})}};
}

// The song's recording answer. Every tenth song was matched by its
// fingerprint to another recording that is only on a single, so its folder's
// release must be chosen and the album's recording taken at its position;
// every seventh other song sits on a single of its own recording as well,
// which the album title alignment settles.
services::RecordingMatch match_of(int song) {
  const int folder = folder_of(song);
  const auto in_folder = songs_in(folder);
  const int position = song - first_of(folder) + 1;
  json releases = json::array();
  std::string recording = recording_id(song);
  if (song % 10 == 0) {
    recording = fmt::format("ffffffff-0000-0000-0000-{:012d}", song);
    releases.push_back(listed(fmt::format("single-{}", song), fmt::format("Single {}", song), 1, 1));
  } else {
    if (song % 7 == 0) releases.push_back(listed(fmt::format("single-{}", song), fmt::format("Single {}", song), 1, 1));
    releases.push_back(listed(album_id(folder), fmt::format("Album {}", folder), position, in_folder.size()));
  }
  json answer = {{"id", recording}, {"title", fmt::format("Song {}", song)}, {"length", 200000},
                 {"artist-credit", credit()}, {"releases", std::move(releases)}, {"score", 95}};
  return services::build_recording_match(answer, &answer["releases"][0]);
}

json release_answer(int folder) {
  json tracks = json::array();
  for (int s : songs_in(folder)) {
    tracks.push_back({{"position", tracks.size() + 1}, {"number", std::to_string(tracks.size() + 1)},
                      {"title", fmt::format("Song {}", s)}, {"length", 200000},
                      {"recording", {{"id", recording_id(s)}, {"title", fmt::format("Song {}", s)}, {"length", 200000}}}});
  }
  return {{"id", album_id(folder)}, {"title", fmt::format("Album {}", folder)}, {"status", "Official"},
          {"artist-credit", credit()}, {"release-group", {{"id", "rg-" + album_id(folder)}, {"primary-type", "Album"}}},
          {"media", {{{"position", 1}, {"track-count", tracks.size()}, {"tracks", tracks}}}}};
}

class Services {
 public:
  Services() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      ++asked;
      if (req.path.starts_with("/ws/2/release/rel-")) {
        res.set_content(release_answer(std::atoi(req.path.substr(18).c_str())).dump(), "application/json");
        return;
      }
      res.status = 404;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Services() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::atomic<std::size_t> asked{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

struct Library {
  fs::path dir = fs::temp_directory_path() / ("tolvar-tag-stage-bench-" + std::to_string(::getpid()));
  std::vector<fs::path> files;
  Library() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path one = dir / "one.flac";
    if (std::system(fmt::format("sox -n -r 8000 -c 1 '{}' trim 0 1 >/dev/null 2>&1", one.string()).c_str()) != 0) return;
    for (int s = 0; s < kSongs; ++s) {
      const int folder = folder_of(s);
      const fs::path p = dir / "Music" / fmt::format("Album {}", folder) / fmt::format("{:02} Song {}.flac", s - first_of(folder) + 1, s);
      fs::create_directories(p.parent_path());
      fs::copy_file(one, p);
      files.push_back(p);
    }
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

using tolvar::bench::peak_mib;

// `through_workers`: every song is asked for by id, so the tag workers
// finish it with the catalogue's details (the stand-in knows only releases:
// the other questions are answered 404).
void run_stage_bench(benchmark::State& state, bool through_workers) {
  static Library lib;
  static Services services;
  if (lib.files.size() != kSongs) {
    state.SkipWithError("could not make the audio files (sox)");
    return;
  }
  services::set_pacing_sleep_for_test([](auto) {});
  int round = 0;
  double wall_ms = 0;
  std::size_t tagged = 0;
  std::size_t on_album = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = Store::open(lib.dir / fmt::format("library-{}-{}.db", through_workers ? "workers" : "direct", round++));
    if (!store) {
      state.SkipWithError("store");
      return;
    }
    std::vector<tolvar::core::store::ToIdentify> tracks;
    std::vector<pipeline::TagItem> items;
    (void)store->db().execute_batch("BEGIN");
    for (int s = 0; s < kSongs; ++s) {
      const std::string path = lib.files[static_cast<std::size_t>(s)].string();
      (void)store->db().execute(
          "INSERT INTO tracks (path, size, mtime, status, fingerprint, duration_s) VALUES (?1, 1, 1, 'identified', 'AQ', 200.0)",
          path);
      const std::int64_t id = store->db().last_insert_rowid();
      const int folder = folder_of(s);
      for (const auto& [key, value] : {std::pair<const char*, std::string>{"album", fmt::format("Album {}", folder)},
                                       {"tracknumber", std::to_string(s - first_of(folder) + 1)},
                                       {"title", fmt::format("Song {}", s)}}) {
        (void)store->db().execute("INSERT INTO mutant_tag (track_id, key, value, at) VALUES (?1, ?2, ?3, 1)", id, key,
                                  value);
      }
      tracks.push_back({id, path, "AQ", 200.0});
      items.emplace_back(tracks.size() - 1, match_of(s));
    }
    (void)store->db().execute_batch("COMMIT");
    pipeline::Pipeline p(*store, lib.dir / "models", pipeline::ServiceKeys{});
    p.client.musicbrainz_base = services.base();
    p.share_songs = false;
    if (through_workers) {
      for (const auto& track : tracks) p.direct_ids.insert(track.track_id);
    }
    pipeline::StopFlag stop{false};
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    auto outcome = pipeline::tag_stage(p, std::move(tracks), std::move(items), kSongs, {}, stop);
    wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    state.PauseTiming();
    if (!outcome) {
      state.SkipWithError(outcome.error().chain().c_str());
      break;
    }
    tagged = static_cast<std::size_t>(
        store->db().query_one<std::int64_t>("SELECT COUNT(*) FROM tracks WHERE status = 'tagged'").value_or(0));
    on_album = static_cast<std::size_t>(
        store->db()
            .query_one<std::int64_t>(
                "SELECT COUNT(*) FROM tracks WHERE mb_release_id LIKE 'rel-%' AND mb_recording_id NOT LIKE 'ffffffff%'")
            .value_or(0));
    state.ResumeTiming();
  }
  services::set_pacing_sleep_for_test({});
  state.counters["songs"] = kSongs;
  state.counters["tagged"] = static_cast<double>(tagged);
  state.counters["on_album"] = static_cast<double>(on_album);
  state.counters["requests"] = static_cast<double>(services.asked.load());
  state.counters["ms_per_song"] = wall_ms / kSongs;
  state.counters["peak_MiB"] = peak_mib();
}
void BM_TagStage(benchmark::State& state) { run_stage_bench(state, false); }
void BM_TagStageThroughWorkers(benchmark::State& state) { run_stage_bench(state, true); }
BENCHMARK(BM_TagStage)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TagStageThroughWorkers)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// An identification pass of 2,000 fingerprinted songs in 170 album folders
// against local stand-ins for AcoustID and MusicBrainz, with no pacing waits:
// what the pass itself costs per song (tag reading, lookups, matching, the
// store), and the peak memory of the process.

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
#include "meta/pipeline/identify.h"
#include "meta/pipeline/pipeline.h"
#include "meta/services/http_client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolvar::core::store::Store;
namespace pipeline = tolvar::meta::pipeline;

constexpr int kSongs = 2000;
constexpr int kFolders = 170;

int folder_of(int song) { return song * kFolders / kSongs; }
std::string recording_id(int song) { return fmt::format("{:08d}-0000-0000-0000-{:012d}", folder_of(song), song); }
int song_of(const std::string& id) { return std::atoi(id.substr(24).c_str()); }

json recording(int song) {
  return {{"id", recording_id(song)},
          {"title", fmt::format("Song {}", song)},
          {"length", 200000},
          {"artist-credit", {{{"name", "Ann"}, {"joinphrase", ""}, {"artist", {{"id", "art-1"}}}}}},
          {"releases", {{{"id", fmt::format("rel-{}", folder_of(song))},
                         {"title", fmt::format("Album {}", folder_of(song))},
                         {"status", "Official"}}}}};
}

std::vector<int> songs_in(int folder) {
  std::vector<int> out;
  for (int s = 0; s < kSongs; ++s) {
    if (folder_of(s) == folder) out.push_back(s);
  }
  return out;
}

// AcoustID and MusicBrainz on 127.0.0.1.
class Services {
 public:
  Services() {
    server_.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
      std::string body;
      if (req.path == "/v2/lookup") {
        const int song = std::atoi(req.get_param_value("fingerprint").substr(3).c_str());
        body = json{{"status", "ok"},
                    {"results", {{{"id", "r"}, {"score", 0.95}, {"recordings", {{{"id", recording_id(song)}, {"duration", 200}}}}}}}}
                   .dump();
      } else if (req.path.starts_with("/ws/2/recording/")) {
        body = recording(song_of(req.path.substr(16))).dump();
      } else if (req.path.starts_with("/ws/2/release/rel-")) {
        const int folder = std::atoi(req.path.substr(18).c_str());
        json tracks = json::array();
        for (int s : songs_in(folder)) {
          tracks.push_back({{"position", tracks.size() + 1}, {"title", fmt::format("Song {}", s)},
                            {"recording", {{"id", recording_id(s)}}}});
        }
        body = json{{"id", fmt::format("rel-{}", folder)}, {"title", fmt::format("Album {}", folder)},
                    {"media", {{{"position", 1}, {"tracks", tracks}}}}}.dump();
      } else if (req.path == "/ws/2/recording" && req.has_param("release")) {
        const int folder = std::atoi(req.get_param_value("release").substr(4).c_str());
        json listed = json::array();
        for (int s : songs_in(folder)) listed.push_back(recording(s));
        body = json{{"recordings", listed}, {"recording-count", listed.size()}}.dump();
      } else {
        res.status = 404;
        return;
      }
      res.set_content(body, "application/json");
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

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

struct Library {
  fs::path dir = fs::temp_directory_path() / ("tolvar-identify-bench-" + std::to_string(::getpid()));
  std::vector<fs::path> files;
  Library() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path one = dir / "one.flac";
    const std::string make = fmt::format(
        "sox -n -r 8000 -c 1 '{0}' trim 0 1 && metaflac '--set-tag=TITLE=Song' '--set-tag=ALBUM=Album' "
        "'--set-tag=ARTIST=Ann' '{0}'",
        one.string());
    if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) return;
    for (int s = 0; s < kSongs; ++s) {
      const fs::path p = dir / "Music" / fmt::format("Album {}", folder_of(s)) / fmt::format("{:02} Song {}.flac", s % 100, s);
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

void BM_IdentificationPass(benchmark::State& state) {
  static Library lib;
  static Services services;
  if (lib.files.size() != kSongs) {
    state.SkipWithError("could not make the audio files (sox, metaflac)");
    return;
  }
  ::setenv("TOLVAR_ACOUSTID_URL", services.base().c_str(), 1);
  tolvar::meta::services::set_pacing_sleep_for_test([](auto) {});
  int round = 0;
  std::size_t matched = 0;
  double wall_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path db = lib.dir / fmt::format("library-{}.db", round++);
    auto store = Store::open(db);
    if (!store) {
      state.SkipWithError("store");
      return;
    }
    (void)store->db().execute_batch("BEGIN");
    for (int s = 0; s < kSongs; ++s) {
      (void)store->db().execute(
          "INSERT INTO tracks (path, size, mtime, status, fingerprint, duration_s) VALUES (?1, 1, 1, 'embedded', ?2, 200.0)",
          lib.files[static_cast<std::size_t>(s)].string(), fmt::format("fp-{}", s));
    }
    (void)store->db().execute_batch("COMMIT");
    pipeline::ServiceKeys keys;
    keys.acoustid = "bench";
    pipeline::Pipeline p(*store, lib.dir / "models", keys);
    p.client.musicbrainz_base = services.base();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();

    if (!pipeline::release_due_retries(p)) state.SkipWithError("release");
    auto rows = pipeline::tracks_to_identify(p);
    if (!rows) state.SkipWithError("queue");
    matched = 0;
    for (const auto& row : *rows) {
      auto match = pipeline::identify_track(p, row);
      if (match && *match) ++matched;
    }
    wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }
  tolvar::meta::services::set_pacing_sleep_for_test({});
  state.counters["songs"] = kSongs;
  state.counters["matched"] = static_cast<double>(matched);
  state.counters["ms_per_song"] = wall_ms / kSongs;
  state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_IdentificationPass)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

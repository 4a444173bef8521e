// How fast the background listening hears songs, and what it holds in memory.
//
//   listen_bench [--songs=N] [--threads=1,8,16]
//     Songs per second through listening to one song on N (default 4)
//     generated four-minute stereo FLACs, at each model thread count, with a
//     stand-in model of the audio model's shape and work per window: 375
//     frames through 768-wide MatMul layers, about 92 M weights. Each stage
//     (decode, windows at the model rate, model, store) is timed on its own,
//     then the whole step. Decoding and resampling the whole song is timed
//     beside `ffmpeg -ac 1 -ar 24000 -f f32le` on the same files.
//   listen_bench --memory [--songs=N]
//     Peak resident memory over N (default 1,000) songs of which one is a
//     two-hour file (decoded whole: about 1.3 GB of floats), the memory after
//     each stretch of songs, and after the quiet session is released.
//
// Every time is wall time.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/error.h"
#include "core/analysis/decode.h"
#include "core/analysis/resample.h"
#include "core/analysis/test_audio.h"
#include "core/models/embed.h"
#include "core/models/runtime.h"
#include "core/models/test_onnx.h"
#include "core/store/store.h"
#include "meta/pipeline/listen_song.h"
#include "meta/pipeline/listening_queue.h"

namespace {

namespace fs = std::filesystem;
namespace analysis = tolvar::core::analysis;
namespace models = tolvar::core::models;
namespace pipeline = tolvar::meta::pipeline;
namespace onnx = tolvar::core::models::testing;
using Clock = std::chrono::steady_clock;

// Files dated well before now, so none counts as still being written.
constexpr std::int64_t kFileTime = 1'700'000'000;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Resident and peak resident memory in MiB, from /proc.
std::pair<double, double> memory_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  double rss = 0, peak = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:"))
      rss = std::atof(line.c_str() + 6) / 1024.0;
    if (line.starts_with("VmHWM:"))
      peak = std::atof(line.c_str() + 6) / 1024.0;
  }
  return {rss, peak};
}

[[noreturn]] void die(const std::string &why) {
  std::fprintf(stderr, "listen_bench: %s\n", why.c_str());
  std::exit(1);
}

// A song of `seconds` made by ffmpeg: a tone under pink noise, stereo 44.1 kHz
// FLAC.
void make_flac(const fs::path &out, int seconds, int seed) {
  bool ok = false;
  analysis::testing::run(
      fmt::format(
          "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
          "sine=f={}:d={}:sample_rate=44100 -f lavfi "
          "-i anoisesrc=d={}:c=pink:r=44100:a=0.1:seed={} -filter_complex "
          "\"[0][1]amix=inputs=2,aformat=channel_layouts=stereo\" -c:a flac {}",
          220 + 40 * seed, seconds, seconds, seed,
          analysis::testing::quoted(out)),
      &ok);
  if (!ok)
    die("ffmpeg could not make " + out.string());
  fs::last_write_time(
      out, fs::file_time_type::clock::from_sys(
               std::chrono::sys_seconds(std::chrono::seconds(kFileTime))));
}

// Weights of variance 1/fan_in, so the layers neither blow up nor fade.
std::vector<float> weights(std::size_t rows, std::size_t cols,
                           std::uint64_t seed) {
  std::vector<float> w(rows * cols);
  const float scale = std::sqrt(3.0f / static_cast<float>(rows));
  std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (float &x : w) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    x = scale * (static_cast<float>(s >> 40) / 8388608.0f - 1.0f);
  }
  return w;
}

// The stand-in audio model: a window of 120,000 samples is cut into 375
// frames of 320, projected to 768, then 13 blocks of four 768×768 layers and
// a 768→3072→768 pair; the frames' mean is given for each of the 13 layers.
void write_real_shape_model(const fs::path &path) {
  using onnx::node;
  using onnx::pb::bytes_field;
  std::string graph;
  std::uint64_t seed = 1;
  auto add_weight = [&](const std::string &name, std::size_t rows,
                        std::size_t cols) {
    bytes_field(
        graph, 5,
        onnx::tensor_proto(
            name,
            {static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols)},
            onnx::kFloat, onnx::floats_raw(weights(rows, cols, seed++))));
  };
  auto add_ints = [&](const std::string &name,
                      const std::vector<std::int64_t> &v) {
    std::string raw(v.size() * sizeof(std::int64_t), '\0');
    std::memcpy(raw.data(), v.data(), raw.size());
    bytes_field(graph, 5,
                onnx::tensor_proto(name, {static_cast<std::int64_t>(v.size())},
                                   onnx::kInt64, raw));
  };
  add_ints("frames_shape", {375, 320});
  add_ints("one_shape", {1, 1, 768});
  add_ints("repeats", {1, 13, 1});
  bytes_field(graph, 1, node("Reshape", {"audio", "frames_shape"}, "frames"));
  add_weight("w_in", 320, 768);
  bytes_field(graph, 1, node("MatMul", {"frames", "w_in"}, "h0"));
  std::string h = "h0";
  for (int b = 0; b < 13; ++b) {
    for (int k = 0; k < 4; ++k) {
      const std::string w = fmt::format("w{}_{}", b, k),
                        out = fmt::format("a{}_{}", b, k);
      add_weight(w, 768, 768);
      bytes_field(graph, 1, node("MatMul", {h, w}, out));
      h = out;
    }
    const std::string up = fmt::format("up{}", b),
                      down = fmt::format("down{}", b);
    add_weight(up, 768, 3072);
    add_weight(down, 3072, 768);
    bytes_field(graph, 1, node("MatMul", {h, up}, "u" + std::to_string(b)));
    bytes_field(
        graph, 1,
        node("Relu", {"u" + std::to_string(b)}, "r" + std::to_string(b)));
    bytes_field(graph, 1,
                node("MatMul", {"r" + std::to_string(b), down},
                     "h" + std::to_string(b + 1)));
    h = "h" + std::to_string(b + 1);
  }
  bytes_field(graph, 1,
              node("ReduceMean", {h}, "mean",
                   {{"axes", {0}}, {"keepdims", {1}, false}}));
  bytes_field(graph, 1, node("Reshape", {"mean", "one_shape"}, "one"));
  bytes_field(graph, 1, node("Tile", {"one", "repeats"}, "layers"));
  bytes_field(graph, 2, "listen_bench");
  bytes_field(graph, 11, onnx::value_info("audio", onnx::kFloat, {1, -1}));
  bytes_field(graph, 12,
              onnx::value_info("layers", onnx::kFloat, {1, 13, 768}));

  std::string model;
  onnx::pb::int_field(model, 1, 8);
  bytes_field(model, 2, "tolvar-bench");
  bytes_field(model, 7, graph);
  std::string opset;
  bytes_field(opset, 1, "");
  onnx::pb::int_field(opset, 2, 13);
  bytes_field(model, 8, opset);
  std::ofstream(path, std::ios::binary) << model;
}

std::int64_t add_track(tolvar::core::store::Store &store,
                       const fs::path &file) {
  auto added = store.db().execute(
      "INSERT INTO tracks (path, size, mtime, status, fingerprint, duration_s) "
      "VALUES (?1, ?2, ?3, 'unidentified', "
      "'AQAD', 240)",
      file.string(), static_cast<std::int64_t>(fs::file_size(file)), kFileTime);
  if (!added)
    die(added.error().chain());
  return store.db().last_insert_rowid();
}

std::vector<std::uint32_t> thread_counts(std::string_view list) {
  std::vector<std::uint32_t> out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    out.push_back(static_cast<std::uint32_t>(
        std::atoi(std::string(list.substr(0, comma)).c_str())));
    if (comma == std::string_view::npos)
      break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

int speed(const fs::path &dir, int songs,
          const std::vector<std::uint32_t> &threads) {
  fs::create_directories(dir / "models");
  fmt::print("making {} four-minute FLACs and the stand-in model…\n", songs);
  std::vector<fs::path> files;
  for (int i = 0; i < songs; ++i) {
    files.push_back(dir / fmt::format("song-{}.flac", i));
    make_flac(files.back(), 240, i + 1);
  }
  const fs::path model = dir / "models" / std::string(models::kAudioModelFile);
  write_real_shape_model(model);
  fmt::print("model file: {:.0f} MiB\n",
             static_cast<double>(fs::file_size(model)) / 1048576.0);

  // Decoding and the whole song at the model rate, beside ffmpeg.
  {
    const auto t0 = Clock::now();
    for (const auto &f : files) {
      auto decoded = analysis::probe_audio(f);
      if (!decoded)
        die(decoded.error().chain());
      const std::size_t len24 =
          analysis::resampled_length(decoded->samples.size(), decoded->rate);
      const std::vector<analysis::WindowRange> whole = {{0, len24}};
      auto resampled = analysis::resample_to_model_rate(*decoded, whole);
      if (!resampled)
        die(resampled.error().chain());
    }
    const double ours = seconds_since(t0);
    const auto t1 = Clock::now();
    for (const auto &f : files) {
      bool ok = false;
      analysis::testing::run("ffmpeg -nostdin -loglevel error -i " +
                                 analysis::testing::quoted(f) +
                                 " -ac 1 -ar 24000 -f f32le - > /dev/null",
                             &ok);
      if (!ok)
        die("ffmpeg could not decode " + f.string());
    }
    const double theirs = seconds_since(t1);
    fmt::print("decode + resample whole songs: {:.3f} s for {} songs; ffmpeg "
               "-ac 1 -ar 24000 -f f32le: {:.3f} s "
               "(ours/ffmpeg {:.2f}×)\n",
               ours, songs, theirs, ours / theirs);
  }

  auto env = models::ort_environment();
  if (!env)
    die(env.error().chain());
  auto store = tolvar::core::store::Store::open(dir / "library.db");
  if (!store)
    die(store.error().chain());
  std::vector<std::int64_t> ids;
  for (const auto &f : files)
    ids.push_back(add_track(*store, f));
  auto forget_vectors = [&] {
    if (auto done = store->db().execute("DELETE FROM audio_vec"); !done)
      die(done.error().chain());
  };

  for (const std::uint32_t t : threads) {
    forget_vectors();
    // Stage by stage on the same songs, with a session of its own that is
    // gone before the whole step runs.
    {
      auto session = models::build_audio_session(
          *env, model, {.threads = t, .thread_manager = true});
      if (!session)
        die(session.error().chain());
      double decode_s = 0, windows_s = 0, model_s = 0, store_s = 0;
      for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path &f = files[i];
        auto t0 = Clock::now();
        auto decoded = analysis::probe_audio(f);
        if (!decoded)
          die(decoded.error().chain());
        decode_s += seconds_since(t0);
        t0 = Clock::now();
        auto planned = models::decode_for_model(*decoded, 0.25);
        if (!planned)
          die(planned.error().chain());
        windows_s += seconds_since(t0);
        t0 = Clock::now();
        auto vec = models::collect_embed_inputs(*session, planned->windows);
        if (!vec)
          die(vec.error().chain());
        model_s += seconds_since(t0);
        t0 = Clock::now();
        auto put = store->put_shared_audio_vec(
            {ids[i], f.string(), static_cast<std::int64_t>(fs::file_size(f)),
             kFileTime, "unidentified"},
            models::kAudioModelId, models::kAudioPreprocVersion, *vec, "local",
            planned->coverage);
        if (!put)
          die(put.error().chain());
        store_s += seconds_since(t0);
      }
      fmt::print("{:2} threads, stages per song: decode {:.3f} s, windows "
                 "{:.3f} s, model {:.3f} s, store {:.4f} s\n",
                 t, decode_s / songs, windows_s / songs, model_s / songs,
                 store_s / songs);
    }

    // The whole step, session kept between songs as the pass keeps it.
    pipeline::ListenCtx ctx;
    ctx.store = &*store;
    ctx.models = dir / "models";
    ctx.thread_override = t;
    forget_vectors();
    const auto t0 = Clock::now();
    for (const std::int64_t id : ids) {
      const auto out = pipeline::listen_one_song(ctx, *env, id);
      if (out.kind != pipeline::SongOutcome::Kind::Done || !out.stored)
        die(out.error ? out.error->chain() : "a song wasn't stored");
    }
    const double all = seconds_since(t0);
    const auto [rss_before, peak] = memory_mib();
    pipeline::release_if_quiet(ctx, std::chrono::seconds(0));
    const auto [rss_after, peak_after] = memory_mib();

    fmt::print("{:2} threads, listen_one_song: {:.3f} songs/s ({:.3f} s for {} "
               "songs); resident {:.0f} MiB, {:.0f} "
               "MiB once the session is released\n",
               t, songs / all, all, songs, rss_before, rss_after);
  }
  return 0;
}

int memory(const fs::path &dir, int songs) {
  fs::create_directories(dir / "models");
  fmt::print("making a two-hour FLAC and a 30-second one…\n");
  const fs::path long_file = dir / "two-hours.flac";
  const fs::path short_file = dir / "short.flac";
  make_flac(long_file, 7200, 1);
  make_flac(short_file, 30, 2);
  onnx::write_layers_model(dir / "models" /
                           std::string(models::kAudioModelFile));

  auto env = models::ort_environment();
  if (!env)
    die(env.error().chain());
  auto store = tolvar::core::store::Store::open(dir / "library.db");
  if (!store)
    die(store.error().chain());
  std::vector<std::int64_t> ids;
  // Each song its own name (hard links of the short file), as paths are unique.
  for (int i = 0; i < songs; ++i) {
    if (i == songs / 10) {
      ids.push_back(add_track(*store, long_file));
      continue;
    }
    const fs::path link = dir / fmt::format("song-{}.flac", i);
    fs::create_hard_link(short_file, link);
    ids.push_back(add_track(*store, link));
  }

  pipeline::ListenCtx ctx;
  ctx.store = &*store;
  ctx.models = dir / "models";
  ctx.thread_override = 1;
  const auto [rss_start, peak_start] = memory_mib();
  fmt::print("before: resident {:.0f} MiB\n", rss_start);
  const auto t0 = Clock::now();
  for (int i = 0; i < songs; ++i) {
    const auto out = pipeline::listen_one_song(ctx, *env, ids[i]);
    if (out.kind != pipeline::SongOutcome::Kind::Done || !out.stored)
      die(out.error ? out.error->chain() : "a song wasn't stored");
    if (i + 1 == 1 || (i + 1) % (songs / 4 > 0 ? songs / 4 : 1) == 0 ||
        i == songs / 10) {
      const auto [rss, peak] = memory_mib();
      fmt::print("after song {:4}{}: resident {:.0f} MiB, peak {:.0f} MiB\n",
                 i + 1, i == songs / 10 ? " (the two-hour one)" : "", rss,
                 peak);
    }
  }
  const double all = seconds_since(t0);
  const auto [rss_end, peak] = memory_mib();
  pipeline::release_if_quiet(ctx, std::chrono::seconds(0));
  const auto [rss_released, peak_released] = memory_mib();
  const double decoded_mib =
      static_cast<double>(7200ull * 44100ull * sizeof(float)) / 1048576.0;
  fmt::print(
      "{} songs in {:.1f} s; peak {:.0f} MiB = {:.2f}× the two-hour song "
      "decoded whole ({:.0f} MiB); "
      "resident {:.0f} MiB at the end, {:.0f} MiB after release_if_quiet\n",
      songs, all, peak, peak / decoded_mib, decoded_mib, rss_end, rss_released);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  bool memory_run = false;
  std::optional<int> songs;
  std::vector<std::uint32_t> threads = {1, 8, 16};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--memory")
      memory_run = true;
    else if (arg.starts_with("--songs="))
      songs = std::atoi(argv[i] + 8);
    else if (arg.starts_with("--threads="))
      threads = thread_counts(arg.substr(10));
    else
      die("unknown argument " + std::string(arg));
  }
  if (!analysis::testing::have_tool("ffmpeg"))
    die("ffmpeg is missing");
  char pattern[] = "/tmp/tolvar-listen-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr)
    die("no scratch folder");
  const fs::path dir = pattern;
  pipeline::reset_listening_queue();
  const int rc = memory_run ? memory(dir, songs.value_or(1000))
                            : speed(dir, songs.value_or(4), threads);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}

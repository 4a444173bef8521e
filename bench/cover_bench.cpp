// Cover pictures: a 3000 × 3000 JPEG turned into the cover server's 300-pixel
// JPEG (goal: at most 30 ms on one core), and the cover palette of the same
// picture decoded whole (goal: at most 5 ms). Then, as a yardstick, one
// thumbnail made by a command of ours, by vipsthumbnail and by ImageMagick's
// convert, each timed by hyperfine over the same file.
//
//   cover_bench                       the benchmarks and the comparison
//   cover_bench --thumbnail IN OUT    one 300-pixel thumbnail, as the server makes it

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "engine/library/palette.h"
#include "meta/covers/image_codec.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvar;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The server's ordinary render: DCT-scaled decode, area averaging, JPEG 85.
std::optional<std::string> thumbnail(const std::string& bytes) {
  auto px = meta::covers::decode_thumbnail(meta::covers::byte_span(bytes), 300);
  if (!px) return std::nullopt;
  auto jpeg = meta::covers::encode_jpeg_rgba(px->rgba, px->width, px->height, 85);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

struct Fixture {
  fs::path dir;
  fs::path photo;
  std::string bytes;
  std::string error;
  Fixture() {
    dir = fs::temp_directory_path() / ("tolvar-cover-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    photo = dir / "photo.jpg";
    // A photo-like picture: fractal plasma has detail at every scale.
    if (!run("convert -size 3000x3000 -seed 11 plasma:fractal -quality 92 " + photo.string())) {
      error = "ImageMagick's convert couldn't make the picture";
      return;
    }
    bytes = slurp(photo);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ServerThumbnail300(benchmark::State& state) {
  auto& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  std::size_t out = 0;
  for (auto _ : state) {
    auto jpeg = thumbnail(f.bytes);
    if (!jpeg) {
      state.SkipWithError("the thumbnail failed");
      return;
    }
    out = jpeg->size();
    benchmark::DoNotOptimize(jpeg);
  }
  state.counters["jpeg_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_ServerThumbnail300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

void BM_CoverPalette(benchmark::State& state) {
  auto& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  auto px = meta::covers::decode_image(meta::covers::byte_span(f.bytes));
  if (!px) {
    state.SkipWithError("the picture doesn't decode");
    return;
  }
  std::size_t picked = 0;
  for (auto _ : state) {
    auto palette = engine::library::cover_palette(px->width, px->height, px->rgba);
    picked = palette ? palette->picked.size() : 0;
    benchmark::DoNotOptimize(palette);
  }
  state.counters["picked"] = static_cast<double>(picked);
}
BENCHMARK(BM_CoverPalette)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// The whole-picture decode the palette needs, for scale.
void BM_DecodeWhole(benchmark::State& state) {
  auto& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(meta::covers::decode_image(meta::covers::byte_span(f.bytes)));
}
BENCHMARK(BM_DecodeWhole)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void compare_with_hyperfine(const std::string& self) {
  auto& f = fixture();
  if (!f.error.empty() || !run("command -v hyperfine")) {
    std::cout << "comparison skipped: " << (f.error.empty() ? "hyperfine is missing" : f.error) << "\n";
    return;
  }
  const std::string in = f.photo.string();
  // The real ImageMagick, not a wrapper that may stand in front of it on PATH.
  const std::string convert = fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
  std::vector<std::pair<std::string, std::string>> commands = {
      {"tolvar", self + " --thumbnail " + in + " " + (f.dir / "ours.jpg").string()},
      {"convert", convert + " " + in + " -thumbnail 300x300 " + (f.dir / "magick.jpg").string()},
  };
  if (run("command -v vipsthumbnail")) {
    commands.insert(commands.begin() + 1,
                    {"vipsthumbnail", "vipsthumbnail " + in + " -s 300 -o " + (f.dir / "vips.jpg").string() + "[Q=85]"});
  }
  const fs::path report = f.dir / "hyperfine.json";
  std::string line = "hyperfine -N --warmup 2 --runs 15 --export-json " + report.string();
  for (const auto& [name, command] : commands) line += " -n " + name + " '" + command + "'";
  if (!run(line)) {
    std::cout << "comparison failed: " << line << "\n";
    return;
  }
  auto json = nlohmann::json::parse(slurp(report), nullptr, false);
  if (json.is_discarded()) return;
  std::cout << "\none 300-pixel thumbnail of a 3000 x 3000 JPEG (hyperfine, wall time, one process each):\n";
  for (const auto& r : json["results"]) {
    std::printf("  %-14s mean %7.1f ms  (min %6.1f, max %6.1f)\n", r["command"].get<std::string>().c_str(),
                r["mean"].get<double>() * 1000, r["min"].get<double>() * 1000, r["max"].get<double>() * 1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--thumbnail") {
    const std::string bytes = slurp(argv[2]);
    auto jpeg = thumbnail(bytes);
    if (!jpeg) return 1;
    std::ofstream(argv[3], std::ios::binary) << *jpeg;
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  compare_with_hyperfine(fs::canonical("/proc/self/exe").string());
  return 0;
}

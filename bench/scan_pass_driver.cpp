// Scans one music folder into a fresh library the way a scan job does when
// online lookups are off, and leaves the timing of each step in the log
// ("perf: scan stage {step} {ms} ms" on standard error). Run by
// bench/scan_vs_beets.sh.
//
// usage: scan_pass_driver <music folder> <work folder>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/store/store.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/scan_pass.h"

namespace fs = std::filesystem;
using namespace tolvar;

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: {} <music folder> <work folder>\n", argv[0]);
    return 2;
  }
  const fs::path music = fs::absolute(argv[1]);
  const fs::path work = fs::absolute(argv[2]);
  std::error_code ec;
  fs::create_directories(work, ec);
  for (const char* name : {"library.db", "library.db-wal", "library.db-shm"}) fs::remove(work / name, ec);

  auto store = core::store::Store::open(work / "library.db");
  if (!store) {
    fmt::print(stderr, "scan_pass_driver: {}\n", store.error().chain());
    return 1;
  }
  meta::pipeline::Pipeline p(*store, work / "models", {});
  p.listen = false;
  p.share_songs = false;
  p.todo.online = false;
  const meta::pipeline::GalaxyRefresh no_galaxy{
      [](core::store::Store&, const meta::pipeline::ProgressReporter&) {
        return base::Result<core::layout::ChartResult>(core::layout::ChartResult{});
      },
      [](core::store::Store&) { return base::Result<core::layout::ChartResult>(core::layout::ChartResult{}); }};
  const meta::pipeline::StopFlag stop{false};
  const std::vector<std::string> roots{music.string()};
  auto outcome = meta::pipeline::scan_pass(p, roots, {}, stop, false, no_galaxy);
  if (!outcome) {
    fmt::print(stderr, "scan_pass_driver: {}\n", outcome.error().chain());
    return 1;
  }
  const auto files = store->db().query_one<std::int64_t>("SELECT COUNT(*) FROM tracks");
  fmt::print("tracks: {}\n", files.value_or(-1));
  return 0;
}

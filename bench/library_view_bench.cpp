// The Library shelf of 50,000 albums: the rest of the shelf after its first
// page (`library_shelf_rest` from 64 on), built by the shell and then asked
// for, sent and parsed by the real page; and scrolling the real shelf in the
// real window's web view, 400 px a frame for 600 frames (the goal is 60
// frames a second: 16.7 ms). Every figure is elapsed (wall) time. Needs a
// display: without one it starts itself again under xvfb-run.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "ui/library/library_area.h"
#include "ui/shell/areas.h"
#include "ui/shell/outbox.h"
#include "ui/shell/page_test_support.h"
#include "ui/shell/ui_run.h"

using namespace tolvar;
using namespace tolvar::ui;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kAlbums = 50'000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One song per album; 5,000 artists, years over six decades, three genres.
std::pair<std::vector<engine::library::ShelfAlbum>, SharedSongList> synthetic_shelf() {
  std::vector<engine::library::ShelfAlbum> albums;
  auto list = std::make_shared<SongList>();
  const char* genres[] = {"Rock", "Jazz", "Folk"};
  for (std::size_t i = 0; i < kAlbums; ++i) {
    engine::library::ShelfAlbum album;
    album.tracks = {i};
    album.title = fmt::format("Album {:05}", i);
    album.artist = fmt::format("Artist {:04}", i % 5000);
    album.year = static_cast<std::int32_t>(1960 + i % 60);
    album.genre = genres[i % 3];
    album.genre_path = {*album.genre};
    album.folder = fmt::format("/music/{}/{}", album.artist, album.title);
    album.cover_paths = {fmt::format("/music/{}/{}/01.flac", album.artist, album.title)};
    list->ids.push_back(static_cast<std::int64_t>(i + 1));
    list->titles.push_back(fmt::format("Song {}", i));
    list->display_paths.push_back(album.artist + "/" + album.title);
    albums.push_back(std::move(album));
  }
  list->total = kAlbums;
  return {std::move(albums), std::move(list)};
}

std::uint64_t install_into(Areas& areas) {
  auto [albums, list] = synthetic_shelf();
  std::lock_guard hold(areas.library.shelf->lock);
  install(areas.library.shelf->state, std::move(albums), std::move(list));
  return areas.library.shelf->state.gen;
}

// Polls a page variable the script fills when it is done.
nlohmann::json wait_for_page_value(const AppHandlePtr& app, const std::string& name) {
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < until) {
    const auto text = testing::page_value(app, "String(window." + name + " ?? '')");
    if (!text.empty() && text != "no answer") {
      auto value = nlohmann::json::parse(text, nullptr, false);
      if (!value.is_discarded()) return value;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

}  // namespace

int main(int, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    if (std::getenv("TOLVAR_BENCH_UNDER_XVFB") == nullptr) {
      ::setenv("TOLVAR_BENCH_UNDER_XVFB", "1", 1);
      ::setenv("NO_AT_BRIDGE", "1", 1);
      const char* again[] = {"xvfb-run", "-a", "-s", "-screen 0 1920x1200x24", argv[0], nullptr};
      ::execvp("xvfb-run", const_cast<char* const*>(again));
    }
    std::fprintf(stderr, "library_view_bench: no display, and xvfb-run couldn't give one\n");
    return 2;
  }

  // The shell's side alone: the reply text of the rest, five times.
  {
    auto areas = build_areas(std::make_shared<engine::EventChannel>(), std::nullopt, std::nullopt);
    const auto started = Clock::now();
    const auto gen = install_into(*areas);
    std::printf("install %zu albums: %.1f ms wall\n", kAlbums, ms_since(started));
    for (int run = 0; run < 5; ++run) {
      const auto t = Clock::now();
      std::size_t bytes = 0;
      {
        std::lock_guard hold(areas->library.shelf->lock);
        bytes = shelf_rest(areas->library.shelf->state, std::nullopt, gen, 64).value().size();
      }
      std::printf("library_shelf_rest reply built: %.1f ms wall (%zu bytes)\n", ms_since(t), bytes);
    }
  }

  auto data = std::filesystem::temp_directory_path() / ("tolvar-library-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(data);
  ::setenv("TOLVAR_DATA", data.c_str(), 1);
  ShellInputs inputs;
  inputs.data_folder = data;
  inputs.raise_request = [] { return false; };
  inputs.relaunch_request = [] { return false; };

  nlohmann::json rest, scroll;
  double wall_s = 0;
  std::jthread driver;
  auto hook = [&](std::shared_ptr<Areas> areas, AppHandlePtr app) {
    driver = std::jthread([&, areas, app] {
      const auto started = Clock::now();
      const auto gen = install_into(*areas);
      ui_outbox_push(*areas, emit_library_changed(*areas));
      testing::wait_for(app, "String(document.readyState === 'complete' && !!document.querySelector('nav'))", "true");
      testing::page_value(app, "(() => { location.hash = '#/library'; return 'moved'; })()");
      testing::wait_for(app, "String(document.querySelectorAll('[data-test=\"album\"]').length > 0)", "true");
      testing::page_value(app, fmt::format(R"((() => {{
        window.__rest = null;
        const times = [];
        const once = async () => {{
          const t0 = performance.now();
          const r = await fetch('ipc://localhost/library_shelf_rest', {{ method: 'POST',
            headers: {{ 'Content-Type': 'application/json' }}, body: JSON.stringify({{ gen: {}, from: 64 }}) }});
          const text = await r.text();
          const t1 = performance.now();
          const rows = JSON.parse(text);
          const t2 = performance.now();
          times.push([t2 - t0, t1 - t0, t2 - t1]);
          return rows.length;
        }};
        (async () => {{
          let rows = 0;
          for (let i = 0; i < 5; i++) rows = await once();
          window.__rest = JSON.stringify({{ rows, times }});
        }})();
        return 'started';
      }})())",
                                                 gen));
      rest = wait_for_page_value(app, "__rest");
      testing::page_value(app, R"((() => {
        window.__scroll = null;
        const s = document.querySelector('[data-test="shelf"] [role=listbox]');
        const times = [];
        let last = 0;
        const step = (now) => {
          if (last !== 0) times.push(now - last);
          last = now;
          if (times.length >= 600) {
            const sorted = [...times].sort((a, b) => a - b);
            window.__scroll = JSON.stringify({
              mean: times.reduce((a, b) => a + b, 0) / times.length,
              p95: sorted[Math.floor(sorted.length * 0.95)],
              worst: sorted[sorted.length - 1],
              drawn: s.querySelectorAll('[role=option]').length,
              top: s.scrollTop,
            });
            return;
          }
          s.scrollTop += 400;
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
        return 'started';
      })())");
      scroll = wait_for_page_value(app, "__scroll");
      wall_s = std::chrono::duration<double>(Clock::now() - started).count();
      app->request_exit(0);
    });
  };
  run(StartState{StartState::Failed{"The benchmark has no library."}}, std::move(inputs), make_generated_context(),
      hook);
  driver = {};
  std::error_code ec;
  std::filesystem::remove_all(data, ec);

  if (!rest.is_object() || !scroll.is_object()) {
    std::fprintf(stderr, "library_view_bench: the page didn't finish\n");
    return 1;
  }
  for (const auto& t : rest["times"]) {
    std::printf("library_shelf_rest of %d rows, asked, sent and parsed by the page: %.1f ms wall "
                "(%.1f ms until the text was there, %.1f ms parsing)\n",
                rest.value("rows", 0), t[0].get<double>(), t[1].get<double>(), t[2].get<double>());
  }
  const double mean = scroll.value("mean", 0.0);
  std::printf("%s\n", fmt::format("scroll {} albums, 600 frames: mean {:.2f} ms ({:.1f} frames/s), p95 {:.2f} ms, "
                                  "worst {:.2f} ms, {} rows drawn; whole run {:.2f} s wall",
                                  kAlbums, mean, mean > 0 ? 1000.0 / mean : 0.0, scroll.value("p95", 0.0),
                                  scroll.value("worst", 0.0), scroll.value("drawn", 0), wall_s)
                          .c_str());
  return 0;
}

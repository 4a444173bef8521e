// Cover pictures through the real web view: the page asks tolvar-cover: for
// an album's picture and for the account picture, as image elements do,
// under the virtual X server the test is started in (xvfb-run).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/events.h"
#include "meta/covers/image_codec.h"
#include "ui/shell/areas.h"
#include "ui/shell/event_channel_slot.h"
#include "ui/shell/ui_run.h"

namespace tolvar::ui {
namespace {

using namespace std::chrono_literals;

std::string page_value(const AppHandlePtr& app, const std::string& script) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto answer = done->get_future();
  app->evaluate_in_page(script, [done](base::Result<std::string> value) {
    done->set_value(value ? *value : "error: " + value.error().text());
  });
  if (answer.wait_for(10s) != std::future_status::ready) return "no answer";
  return answer.get();
}

// Loads the address into an image element; "W×H" once loaded, "error" if not.
std::string load_image(const AppHandlePtr& app, const std::string& name, const std::string& address) {
  page_value(app, "(() => { const img = new Image(); img.onload = () => { document.body.dataset['" + name +
                      "'] = img.naturalWidth + 'x' + img.naturalHeight; }; img.onerror = () => { document.body.dataset['" +
                      name + "'] = 'error'; }; img.src = '" + address + "'; return 'asked'; })()");
  const auto until = std::chrono::steady_clock::now() + 60s;
  std::string value;
  while (std::chrono::steady_clock::now() < until) {
    value = page_value(app, "document.body.dataset['" + name + "'] || ''");
    if (!value.empty() && value != "no answer") break;
    std::this_thread::sleep_for(100ms);
  }
  return value;
}

void write_picture(const std::filesystem::path& file, std::uint32_t w, std::uint32_t h, bool png) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 180);
  auto bytes = png ? meta::covers::encode_png_rgba(px, w, h) : meta::covers::encode_jpeg_rgba(px, w, h, 90);
  ASSERT_TRUE(bytes);
  std::ofstream(file, std::ios::binary) << *bytes;
}

TEST(CoverWindow, ThePageShowsCoversAndTheAvatar) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this under xvfb-run";
  auto data = std::filesystem::temp_directory_path() / ("tolvar-cover-window-" + std::to_string(::getpid()));
  std::filesystem::remove_all(data);
  std::filesystem::create_directories(data / "album");
  ::setenv("TOLVAR_DATA", data.c_str(), 1);
  write_picture(data / "album" / "cover.jpg", 400, 200, false);
  write_picture(data / "avatar.png", 64, 48, true);

  auto channel = std::make_shared<engine::EventChannel>();
  engine::set_event_sink(channel);
  store_event_channel(channel);

  ShellInputs inputs;
  inputs.data_folder = data;
  inputs.raise_request = [] { return false; };
  inputs.relaunch_request = [] { return false; };

  std::string cover, missing, rejected, avatar;
  std::shared_ptr<CoverServer> server;
  std::jthread prober;
  auto hook = [&](std::shared_ptr<Areas> areas, AppHandlePtr app) {
    server = areas->core.covers;
    // As a screen does: cover key 0xff stands for the album's folder.
    register_cover_resolver(*areas->core.cover_resolvers, [album = (data / "album").string()](std::uint64_t key) {
      return key == 0xff ? std::optional<CoverRef>(CoverRef{album, {}}) : std::nullopt;
    });
    prober = std::jthread([&, app] {
      // The page first: an element made before it loads would go with the old document.
      const auto until = std::chrono::steady_clock::now() + 60s;
      while (std::chrono::steady_clock::now() < until &&
             page_value(app, "String(document.readyState === 'complete' && !!document.getElementById('app'))") != "true") {
        std::this_thread::sleep_for(100ms);
      }
      cover = load_image(app, "cover", "tolvar-cover://localhost/00000000000000ff-0?s=150");
      missing = load_image(app, "missing", "tolvar-cover://localhost/00000000000000fe-0?s=150");
      rejected = load_image(app, "rejected", "tolvar-cover://localhost/xyz");
      avatar = load_image(app, "avatar", "tolvar-cover://localhost/avatar?v=1");
      app->request_exit(0);
    });
  };

  bool made = run(StartState{StartState::Failed{"This test has no library."}}, std::move(inputs),
                  make_generated_context(), hook);
  prober.join();
  if (server) server->stop_workers();

  EXPECT_TRUE(made);
  EXPECT_EQ(cover, "150x75");
  EXPECT_EQ(missing, "error");
  EXPECT_EQ(rejected, "error");
  EXPECT_EQ(avatar, "64x48");
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
}

}  // namespace
}  // namespace tolvar::ui

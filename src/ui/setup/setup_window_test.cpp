// The setup page in the real window: the program starts as it does when no
// music folder was chosen, the model files come from a local server, and the
// test uses the page as a person would: names a folder, sees it inspected,
// pauses and resumes the download, takes the folder and presses start, which
// opens the library through one relaunch.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/log.h"
#include "base/sha256_file.h"
#include "base/testing/files.h"
#include "core/models/model_files.h"
#include "meta/testing/fake_server.h"
#include "ui/shell/page_test_support.h"
#include "ui/shell/ui_run.h"

namespace tolvar::ui {
namespace {

namespace fs = std::filesystem;
using testing::page_value;
using testing::wait_for;

// Clicks the element of that test id; "clicked" or "missing".
std::string click(const AppHandlePtr& app, const std::string& id) {
  return page_value(app, "(() => { const e = document.querySelector('[data-testid=\"" + id +
                             "\"]'); if (!e) return 'missing'; e.click(); return 'clicked'; })()");
}

std::string text_of(const std::string& id) {
  return "(document.querySelector('[data-testid=\"" + id + "\"]') || {innerText: ''}).innerText";
}

TEST(SetupWindow, TheUserNamesAFolderPausesResumesAndTheLibraryOpens) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this under xvfb-run";
  const fs::path dir = fs::temp_directory_path() / ("tolvar-setup-window-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  base::set_log_path(dir / "data");
  ::setenv("TOLVAR_DATA", (dir / "data").c_str(), 1);

  const std::string audio(300'000, 'a');
  const std::string text(50'000, 'b');
  test_support::write_file(dir / "src" / "a.onnx", audio);
  test_support::write_file(dir / "src" / "t.onnx", text);
  core::models::set_model_files({{"a.onnx", audio.size(), *base::sha256_file(dir / "src" / "a.onnx")},
                                 {"t.onnx", text.size(), *base::sha256_file(dir / "src" / "t.onnx")}});

  // The first answer for the audio model stops halfway until let go.
  std::mutex lock;
  std::condition_variable wake;
  bool stalled = false, released = false, first = true;
  meta::testing::FakeServer server([&](const httplib::Request& req, httplib::Response& res) {
    const bool is_audio = req.path.ends_with("/a.onnx");
    std::string body = is_audio ? audio : text;
    if (const auto range = req.get_header_value("Range"); !range.empty()) {
      body = body.substr(std::stoul(range.substr(6)));
      res.status = 206;
    }
    bool stall = false;
    {
      std::lock_guard held(lock);
      stall = is_audio && first;
      if (is_audio) first = false;
    }
    res.set_chunked_content_provider("application/octet-stream", [&, body, stall](std::size_t, httplib::DataSink& sink) {
      if (!stall) {
        sink.write(body.data(), body.size());
        sink.done();
        return true;
      }
      sink.write(body.data(), body.size() / 2);
      std::unique_lock held(lock);
      stalled = true;
      wake.notify_all();
      wake.wait(held, [&] { return released; });
      return false;
    });
  });
  ::setenv("TOLVAR_MODELS_URL", (server.base_url() + "/models").c_str(), 1);

  engine::settings::Paths paths;
  paths.data = dir / "data";
  paths.db = paths.data / "library.db";
  paths.models = dir / "models";
  paths.music_root = dir / "Music" / "Tolvar";
  paths.inbox = paths.music_root / "Inbox";
  paths.library = paths.music_root / "Library";
  engine::Storage storage{paths.db, paths.models, paths.data, {}, paths};

  ShellInputs inputs;
  inputs.data_folder = dir / "data";
  inputs.raise_request = [] { return false; };
  int relaunches = 0;
  inputs.relaunch_request = [&] {
    ++relaunches;
    return true;
  };

  const fs::path music = dir / "Mine";
  std::string first_path, note, paused, resumed_status;
  std::jthread prober;
  auto hook = [&](std::shared_ptr<Areas>, AppHandlePtr app) {
    prober = std::jthread([&, app] {
      first_path = wait_for(app, "(document.querySelector('[data-testid=\"path\"]') || {value: ''}).value", "Tolvar");
      // A folder typed in is inspected when the field changes.
      page_value(app, "(() => { const e = document.querySelector('[data-testid=\"path\"]'); e.value = '" +
                          music.string() + "'; e.dispatchEvent(new Event('input', {bubbles: true})); "
                          "e.dispatchEvent(new Event('change', {bubbles: true})); return 'typed'; })()");
      note = wait_for(app, text_of("folder-note"), "doesn't exist yet");

      {
        std::unique_lock held(lock);
        wake.wait_for(held, testing::kPatience, [&] { return stalled; });
      }
      wait_for(app, text_of("pause"), "Pause");
      click(app, "pause");
      paused = wait_for(app, text_of("eta"), "paused");
      {
        std::lock_guard held(lock);
        released = true;
      }
      wake.notify_all();
      wait_for(app, text_of("resume"), "Resume");
      click(app, "resume");
      resumed_status = wait_for(app, text_of("status"), "0 / 0 MB");

      click(app, "use");
      wait_for(app, "String(!document.querySelector('[data-testid=\"start\"]').disabled)", "true");
      // Start ends setup: the shell relaunches, closing this window at once,
      // so the page's "opening" line can't be waited for here.
      click(app, "start");
    });
  };

  const bool made = run(StartState{StartState::NeedsSetup{storage}}, std::move(inputs), make_generated_context(),
                        hook, {});
  prober.join();
  {
    std::lock_guard held(lock);
    released = true;
  }
  wake.notify_all();

  EXPECT_TRUE(made);
  EXPECT_EQ(first_path, (dir / "Music" / "Tolvar").string());
  EXPECT_EQ(note, "This folder doesn't exist yet; Tolvar will create it.");
  EXPECT_EQ(paused, "paused");
  EXPECT_EQ(relaunches, 1);
  EXPECT_EQ(test_support::read_file(dir / "models" / "a.onnx"), audio);
  EXPECT_EQ(test_support::read_file(dir / "models" / "t.onnx"), text);
  EXPECT_TRUE(fs::is_directory(music / "Inbox"));
  // The preset chosen on the page (the second one) reached the To Do switches.
  EXPECT_NE(test_support::read_file(dir / "data" / "view.json").find(R"("todo.tags": "auto_review")"), std::string::npos);
  const std::string log = test_support::read_file(dir / "data" / "tolvar.log");
  for (const char* line : {"setup: model download paused at", "setup: model download resumed from",
                           "setup: folder ", "setup: done; opening the library", "ui: relaunching Tolvar"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tolvar::ui

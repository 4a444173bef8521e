#include "engine/settings/setup.h"

#include <condition_variable>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/paths.h"
#include "base/sha256_file.h"
#include "base/testing/files.h"
#include "core/folders/folder_state.h"
#include "core/settings/settings_test_support.h"
#include "core/settings/view_prefs.h"
#include "core/testing/temp_dir.h"
#include "meta/testing/fake_server.h"

namespace tolvar::engine::settings {
namespace {

namespace fs = std::filesystem;
using core::models::ModelFile;
using test_support::read_file;
using test_support::write_file;

TEST(SetupWordsTest, TimeLeftAndMegabytes) {
  struct Case {
    double seconds;
    std::string words;
  };
  const std::vector<Case> cases = {
      {-3, "a few seconds"},       {std::nan(""), "a few seconds"}, {4.4, "a few seconds"},
      {4.5, "about 5 s"},          {6, "about 10 s"},               {61, "about 65 s"},
      {85, "about 85 s"},          {89.4, "about 90 s"},            {89.6, "about 2 min"},
      {90, "about 2 min"},         {149, "about 2 min"},            {150, "about 3 min"},
      {7200, "about 120 min"},     {1e300, "about 307445734561825860 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(eta_text(c.seconds), c.words) << c.seconds;
  EXPECT_EQ(megabytes(0), 0u);
  EXPECT_EQ(megabytes(499'999), 0u);
  EXPECT_EQ(megabytes(500'000), 1u);
  EXPECT_EQ(megabytes(192'596'070), 193u);
}

// Three small model files on a local server; the first request for the first
// file can stall halfway until the test lets it go.
class SetupTest : public ::testing::Test {
 protected:
  SetupTest() {
    fs::create_directories(dir_ / "log");
    base::set_log_path(dir_ / "log");
    // (set_log_path is put back by the destructor, once the run has ended.)
    const std::vector<std::pair<std::string, std::string>> files = {
        {"audio.onnx", std::string(200'000, 'a')}, {"text.onnx", std::string(80'000, 'b')}, {"tok.json", "{}"}};
    for (const auto& [name, bytes] : files) {
      files_[name] = bytes;
      write_file(dir_ / "src" / name, bytes);
      rows_.push_back({name, bytes.size(), *base::sha256_file(dir_ / "src" / name)});
    }
    fs::create_directories(dir_ / "data");
  }
  ~SetupTest() override {
    release();
    // The thread "models" holds the download until it has returned; once it
    // has, nothing of it can call into this fixture any more.
    if (setup_) {
      std::weak_ptr<ModelDownload> download = setup_->download();
      setup_->download()->exit();
      setup_.reset();
      while (!download.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    base::detail::reset_log_path_for_test();
    core::folders::detail::reset_folder_state_for_tests();
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.path.substr(req.path.rfind('/') + 1);
    const auto it = files_.find(name);
    if (it == files_.end()) {
      res.status = 404;
      return;
    }
    std::string body = it->second;
    bool stall = false;
    {
      std::lock_guard lock(lock_);
      ranges_.push_back(req.get_header_value("Range"));
      stall = stall_next_ && name == "audio.onnx";
      stall_next_ = false;
    }
    res.status = 200;
    if (const auto range = req.get_header_value("Range"); !range.empty()) {
      body = body.substr(std::stoul(range.substr(6)));
      res.status = 206;
    }
    res.set_chunked_content_provider("application/octet-stream",
                                     [this, body, stall](std::size_t, httplib::DataSink& sink) {
                                       if (!stall) {
                                         sink.write(body.data(), body.size());
                                         sink.done();
                                         return true;
                                       }
                                       sink.write(body.data(), body.size() / 2);
                                       std::unique_lock lock(lock_);
                                       stalled_ = true;
                                       wake_.notify_all();
                                       wake_.wait(lock, [this] { return released_; });
                                       return false;
                                     });
  }
  void release() {
    {
      std::lock_guard lock(lock_);
      released_ = true;
    }
    wake_.notify_all();
  }

  std::shared_ptr<SetupState> make(std::optional<Paths> paths) {
    Storage storage;
    storage.models = dir_ / "models";
    storage.data = dir_ / "data";
    storage.db = dir_ / "data" / "library.db";
    storage.paths = std::move(paths);
    setup_ = new_setup_state(
        std::move(storage), server_.base_url(), rows_,
        [this] {
          std::lock_guard lock(lock_);
          ++notified_;
          wake_.notify_all();
        },
        [this] {
          std::lock_guard lock(lock_);
          ++relaunched_;
        });
    return setup_;
  }
  // Waits (for the thread "models") until the view passes the test.
  SetupView wait_for(const std::function<bool(const SetupView&)>& done) {
    std::unique_lock lock(lock_);
    const bool ok = wake_.wait_for(lock, std::chrono::seconds(30), [&] { return done(setup_->view()); });
    EXPECT_TRUE(ok) << setup_view_json(setup_->view()).dump();
    return setup_->view();
  }
  int relaunched() {
    std::lock_guard lock(lock_);
    return relaunched_;
  }
  Paths paths_choosing() {
    Paths p;
    p.data = dir_ / "data";
    p.db = p.data / "library.db";
    p.models = dir_ / "models";
    p.music_root = dir_ / "Music" / "Tolvar";
    p.inbox = p.music_root / "Inbox";
    p.library = p.music_root / "Library";
    return p;
  }

  tolvar::testing::TempDir dir_;
  // The To Do preset goes to this test's view preferences.
  core::settings::testing_support::ScopedSettingsFolder settings_{dir_ / "data"};
  std::map<std::string, std::string> files_;
  std::vector<ModelFile> rows_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stall_next_ = false;
  bool stalled_ = false;
  bool released_ = false;
  std::vector<std::string> ranges_;
  int notified_ = 0;
  int relaunched_ = 0;
  std::shared_ptr<SetupState> setup_;
  meta::testing::FakeServer server_{[this](const httplib::Request& q, httplib::Response& r) { serve(q, r); }};
};

TEST_F(SetupTest, ADevelopmentStoreWithEveryModelInPlaceOpensAtOnce) {
  for (const auto& [name, bytes] : files_) write_file(dir_ / "models" / name, bytes);
  auto setup = make(std::nullopt);
  const SetupView first = setup->view();
  EXPECT_EQ(first.path, "");
  EXPECT_TRUE(first.folder_chosen);
  EXPECT_TRUE(first.started);
  EXPECT_TRUE(first.download.downloaded);
  EXPECT_EQ(first.download.total_mb, 0u);  // 280 kB
  setup->retry();
  EXPECT_EQ(relaunched(), 1);
  EXPECT_TRUE(setup->view().opening);
  EXPECT_EQ(server_.hits(), 0u);
  // Late commands change nothing and never relaunch again.
  setup->start();
  setup->retry();
  setup->use_folder(dir_ / "Else", 0);
  setup->download()->pause_toggle();
  EXPECT_EQ(relaunched(), 1);
  EXPECT_FALSE(fs::exists(dir_ / "data" / "settings.json"));
  EXPECT_FALSE(setup->view().download.running);
}

TEST_F(SetupTest, PauseResumeAndTheFolderLeadToOneRelaunch) {
  {
    std::lock_guard lock(lock_);
    stall_next_ = true;
  }
  auto setup = make(paths_choosing());
  SetupView view = setup->view();
  EXPECT_EQ(view.path, base::path_text(dir_ / "Music" / "Tolvar"));
  EXPECT_FALSE(view.folder_chosen);
  EXPECT_FALSE(view.started);
  EXPECT_FALSE(view.download.downloaded);

  setup->retry();
  // The first file stalls halfway: pausing then only reaches the run
  // through the transfer's tick.
  {
    std::unique_lock lock(lock_);
    ASSERT_TRUE(wake_.wait_for(lock, std::chrono::seconds(30), [this] { return stalled_; }));
  }
  setup->download()->pause_toggle();
  view = wait_for([](const SetupView& v) { return v.download.eta == "paused"; });
  EXPECT_TRUE(view.download.paused);
  EXPECT_TRUE(view.download.running);
  const auto kept = read_file(dir_ / "models" / "audio.onnx.part").size();

  setup->start();  // pressed before the download ended: no relaunch yet
  EXPECT_EQ(relaunched(), 0);
  release();
  setup->download()->pause_toggle();
  view = wait_for([](const SetupView& v) { return v.download.downloaded; });
  EXPECT_FALSE(view.download.running);
  EXPECT_EQ(relaunched(), 0);  // the folder is not chosen yet
  {
    std::lock_guard lock(lock_);
    EXPECT_EQ(ranges_, (std::vector<std::string>{"", kept ? fmt::format("bytes={}-", kept) : "", "", ""}));
  }

  const fs::path music = dir_ / "Mine";
  setup->inspect(music);
  EXPECT_EQ(setup->view().folder_note, "This folder doesn't exist yet; Tolvar will create it.");
  setup->use_folder(music, 2);
  EXPECT_EQ(core::settings::view_pref("todo.tags"), nlohmann::json("manual"));
  view = setup->view();
  EXPECT_EQ(view.folder_error, "");
  EXPECT_TRUE(view.folder_chosen);
  EXPECT_TRUE(view.opening);
  EXPECT_EQ(relaunched(), 1);
  EXPECT_TRUE(fs::is_directory(music / "Inbox"));
  EXPECT_TRUE(fs::is_directory(music / "Library"));
  setup->use_folder(dir_ / "Other", 2);
  setup->start();
  EXPECT_EQ(relaunched(), 1);
  EXPECT_FALSE(fs::exists(dir_ / "Other"));

  const std::string log = read_file(dir_ / "log" / "tolvar.log");
  for (const char* line : {"setup: model download paused at 0 MB", "setup: model download resumed\n",
                           "setup: model download resumed from 0 MB", "setup: model download done",
                           "setup: done; opening the library"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(SetupTest, AFailedRunSaysWhereItStoppedAndARetryCarriesOn) {
  rows_[1].sha256 = std::string(64, '0');
  auto setup = make(std::nullopt);
  setup->retry();
  SetupView view = wait_for([](const SetupView& v) { return !v.download.running; });
  EXPECT_EQ(view.download.status, "Download stopped");
  EXPECT_EQ(view.download.error.rfind("download text.onnx: hash mismatch for text.onnx (got ", 0), 0u);
  EXPECT_EQ(view.download.error_body, "The connection dropped at 0 MB. Tolvar will pick up where it left off.");
  EXPECT_FALSE(view.download.downloaded);
  EXPECT_EQ(relaunched(), 0);
  EXPECT_TRUE(fs::exists(dir_ / "models" / "audio.onnx"));

  const auto json = setup_view_json(view);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "folder_note", "folder_error", "settings_error", "folder_chosen",
                                            "started", "opening", "download"}));
  EXPECT_EQ(json["download"].dump().substr(0, 13), R"({"total_mb":0)");
}

}  // namespace
}  // namespace tolvar::engine::settings

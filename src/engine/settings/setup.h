#pragma once
// First-run setup: the state the setup screen works on (the music folder and
// the model download) and the download that runs on the thread "models".

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "core/models/model_files.h"
#include "engine/storage.h"

namespace tolvar::engine::settings {

// Whole decimal megabytes, rounded to nearest.
std::uint64_t megabytes(std::uint64_t bytes);
// The time left beside the download: "a few seconds", "about {} s" (rounded up
// to 5 s), "about {} min".
std::string eta_text(double seconds);
// What of a model is on disk already: the whole file when it is complete,
// else its partial file up to the model's size, else 0.
std::uint64_t fetched_bytes(const std::filesystem::path& folder, const core::models::ModelFile& row);

class ModelDownload : public std::enable_shared_from_this<ModelDownload> {
 public:
  struct Status {
    std::uint64_t total_mb = 0;
    float progress = 0;
    std::string status;
    std::string eta;
    bool paused = false;
    bool running = false;
    bool downloaded = false;
    std::string error;
    std::string error_body;
    friend bool operator==(const Status&, const Status&) = default;
  };
  using OnChange = std::function<void(const Status&)>;

  ModelDownload(std::filesystem::path folder, std::string base, std::vector<core::models::ModelFile> rows);

  // Set once, before the first start.
  void set_on_change(OnChange on_change) { on_change_ = std::move(on_change); }

  // Starts a run on the thread "models" unless one runs or all is in place.
  void start();
  // Pauses a running download or resumes a paused one.
  void pause_toggle();
  Status status() const;
  // The program is ending: a run stops at its next read, a paused one stops
  // waiting; the partial file stays. Nothing joins the thread.
  void exit();

  void set_progress(std::string eta, std::uint64_t done, std::uint64_t total);
  void finish(const std::optional<base::Error>& error, std::uint64_t done);

 private:
  void run();
  void changed();

  const std::filesystem::path folder_;
  const std::string base_;
  const std::vector<core::models::ModelFile> rows_;
  OnChange on_change_;

  mutable std::mutex status_lock_;
  Status status_;

  std::mutex pause_lock_;
  std::condition_variable pause_wake_;
  bool pause_flag_ = false;
  bool exiting_ = false;

  std::atomic<bool> stop_{false};
};

struct SetupView {
  std::string path;
  std::string folder_note;
  std::string folder_error;
  std::string settings_error;
  bool folder_chosen = false;
  bool started = false;
  bool opening = false;
  ModelDownload::Status download;
  friend bool operator==(const SetupView&, const SetupView&) = default;
};

// The view answered while no setup exists.
SetupView empty_setup_view();
// Keys in the view's member order; a progress that isn't finite is null.
nlohmann::ordered_json setup_view_json(const SetupView& view);

class SetupState : public std::enable_shared_from_this<SetupState> {
 public:
  using Callback = std::function<void()>;

  SetupState(Storage storage, std::string base, std::vector<core::models::ModelFile> rows, Callback notifier,
             Callback relaunch);

  SetupView view() const;
  void inspect(const std::filesystem::path& path);
  void use_folder(const std::filesystem::path& path, int preset);
  void start();
  void retry();
  void maybe_finish();
  const std::shared_ptr<ModelDownload>& download() const { return download_; }

 private:
  friend std::shared_ptr<SetupState> new_setup_state(Storage, std::string, std::vector<core::models::ModelFile>,
                                                     Callback, Callback);
  Callback notifier_;
  Callback relaunch_;
  mutable std::mutex lock_;
  SetupView view_;
  std::optional<Storage> storage_;
  std::shared_ptr<ModelDownload> download_;
};

// The setup state for the resolved storage; never fails. The download's
// change callback holds the state weakly.
std::shared_ptr<SetupState> new_setup_state(Storage storage, std::string base,
                                            std::vector<core::models::ModelFile> rows, SetupState::Callback notifier,
                                            SetupState::Callback relaunch);

// The protected-folder message, "This folder doesn't exist yet; …", or the
// count of songs in it.
std::string folder_note_text(const std::filesystem::path& path);
// The path itself when it is a folder, else the nearest folder above it;
// empty when there is none.
std::filesystem::path nearest_existing_folder(const std::filesystem::path& path);

}  // namespace tolvar::engine::settings

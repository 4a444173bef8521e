#include "engine/settings/setup.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/file_meta.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/thread.h"
#include "core/folders/folder_state.h"
#include "core/settings/settings_texts.h"
#include "engine/settings/music_folders.h"
#include "engine/todo/todo_mode.h"
#include "meta/services/model_download.h"

namespace tolvar::engine::settings {

namespace fs = std::filesystem;
using core::models::ModelFile;

namespace {

constexpr std::string_view kProtectedMessage =
    "Tolvar stays out of this folder or a folder in it (Settings → Folders Tolvar stays out of).";

std::uint64_t total_bytes(const std::vector<ModelFile>& rows) {
  std::uint64_t total = 0;
  for (const auto& row : rows) total += row.size;
  return total;
}

std::string mb_text(std::uint64_t done, std::uint64_t total) {
  return fmt::format("{} / {} MB", megabytes(done), megabytes(total));
}

// Rounded half away from zero; below zero and not-a-number give 0, beyond the
// range its largest value.
std::uint64_t whole_seconds(double seconds) {
  if (!(seconds > 0)) return 0;
  const double r = std::round(seconds);
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

}  // namespace

std::uint64_t megabytes(std::uint64_t bytes) { return (bytes + 500'000) / 1'000'000; }

std::string eta_text(double seconds) {
  const std::uint64_t s = whole_seconds(seconds);
  if (s < 5) return "a few seconds";
  if (s < 90) return fmt::format("about {} s", (s + 4) / 5 * 5);
  return fmt::format("about {} min", s / 60 + (s % 60 + 30) / 60);  // no overflow near the top
}

std::uint64_t fetched_bytes(const fs::path& folder, const ModelFile& row) {
  if (const auto meta = base::read_file_meta(folder / row.name); meta && meta->size == row.size) return row.size;
  if (const auto part = base::read_file_meta(folder / (row.name + ".part"))) return std::min(part->size, row.size);
  return 0;
}

// ---- the download -----------------------------------------------------------

ModelDownload::ModelDownload(fs::path folder, std::string base, std::vector<ModelFile> rows)
    : folder_(std::move(folder)), base_(std::move(base)), rows_(std::move(rows)) {
  status_.total_mb = megabytes(total_bytes(rows_));
  status_.downloaded = core::models::models_present(folder_, rows_);
}

void ModelDownload::changed() {
  if (on_change_) on_change_(status());
}

ModelDownload::Status ModelDownload::status() const {
  std::lock_guard lock(status_lock_);
  return status_;
}

void ModelDownload::start() {
  {
    std::lock_guard lock(status_lock_);
    if (status_.running || status_.downloaded) return;
    status_.paused = false;
    status_.running = true;
    status_.error.clear();
    status_.error_body.clear();
    status_.eta.clear();
    status_.status = "Checking…";
  }
  {
    std::lock_guard lock(pause_lock_);
    pause_flag_ = false;
  }
  stop_ = false;
  pause_wake_.notify_all();
  changed();
  base::log_line(fmt::format("setup: model download into {}", base::path_text(folder_)));
  try {
    // Nothing joins the thread: it keeps the download alive itself, and the
    // program's exit only asks it to stop.
    base::spawn_named("models", [self = shared_from_this()] { self->run(); }).detach();
  } catch (const std::exception& e) {
    finish(base::Error(fmt::format("the download couldn't start: {}", e.what())), 0);
  }
}

void ModelDownload::pause_toggle() {
  bool paused = false;
  {
    std::lock_guard lock(status_lock_);
    if (!status_.running || status_.downloaded) return;
    status_.paused = !status_.paused;
    paused = status_.paused;
  }
  {
    std::lock_guard lock(pause_lock_);
    pause_flag_ = paused;
  }
  stop_ = paused;
  pause_wake_.notify_all();
  changed();
}

void ModelDownload::exit() {
  {
    std::lock_guard lock(pause_lock_);
    exiting_ = true;
  }
  stop_ = true;
  pause_wake_.notify_all();
}

void ModelDownload::set_progress(std::string eta, std::uint64_t done, std::uint64_t total) {
  {
    std::lock_guard lock(status_lock_);
    status_.progress = static_cast<float>(static_cast<double>(done) / static_cast<double>(std::max<std::uint64_t>(total, 1)));
    status_.status = mb_text(done, total);
    status_.eta = std::move(eta);
  }
  changed();
}

void ModelDownload::finish(const std::optional<base::Error>& error, std::uint64_t done) {
  base::log_line(fmt::format("setup: model download {}", error ? error->chain() : "done"));
  {
    std::lock_guard lock(status_lock_);
    status_.paused = false;
    status_.running = false;
    if (error) {
      status_.error_body = fmt::format(
          "The connection dropped at {} MB. Tolvar will pick up where it left off.", megabytes(done));
      status_.status = "Download stopped";
      status_.eta.clear();
      status_.error = error->chain();
    } else {
      status_.downloaded = true;
    }
  }
  changed();
}

void ModelDownload::run() {
  using std::chrono::steady_clock;
  const std::uint64_t total = total_bytes(rows_);
  std::uint64_t done = 0;
  try {
    const auto to_fetch = core::models::missing_models_among(folder_, rows_);
    std::uint64_t before = total;
    for (const auto& row : to_fetch) before -= row.size;
    done = before;
    for (const auto& row : to_fetch) done += fetched_bytes(folder_, row);

    for (int attempt = 1;; ++attempt) {
      const steady_clock::time_point started = base::clock().steady_now();
      steady_clock::time_point last_report = started - std::chrono::seconds(1);
      std::optional<std::uint64_t> first_report;
      // The progress of this attempt, as (file, bytes of that file).
      const auto progress = [&](std::string_view name, std::uint64_t file_done) {
        std::uint64_t prior = 0;
        for (const auto& row : to_fetch) {
          if (row.name == name) break;
          prior += row.size;
        }
        done = before + prior + file_done;
        if (!first_report && attempt > 1) {
          base::log_line(fmt::format("setup: model download resumed from {} MB", megabytes(done)));
        }
        const auto now = base::clock().steady_now();
        if (now - last_report < std::chrono::milliseconds(250)) return;
        last_report = now;
        if (!first_report) first_report = done;
        const double elapsed = std::chrono::duration<double>(now - started).count();
        const double rate = elapsed > 1.0 ? static_cast<double>(done - std::min(done, *first_report)) / elapsed : 0;
        std::string eta;
        if (rate > 0) eta = eta_text(static_cast<double>(total - std::min(total, done)) / rate);
        set_progress(std::move(eta), done, total);
      };
      auto got = meta::services::download_models(folder_, base_, rows_, stop_, progress);
      if (!got) return finish(got.error(), done);
      if (*got) return finish(std::nullopt, done);
      {
        std::lock_guard lock(pause_lock_);
        if (exiting_) return;
      }
      base::log_line(fmt::format("setup: model download paused at {} MB", megabytes(done)));
      {
        std::lock_guard lock(status_lock_);
        status_.progress = static_cast<float>(static_cast<double>(done) / static_cast<double>(std::max<std::uint64_t>(total, 1)));
        status_.status = mb_text(done, total);
        status_.eta = "paused";
      }
      changed();
      {
        std::unique_lock lock(pause_lock_);
        pause_wake_.wait(lock, [this] { return !pause_flag_ || exiting_; });
        if (exiting_) return;
      }
      base::log_line("setup: model download resumed");
      {
        std::lock_guard lock(status_lock_);
        status_.eta.clear();
      }
      changed();
    }
  } catch (const std::exception& e) {
    finish(base::Error(e.what()), done);
  } catch (...) {
    finish(base::Error("the download failed"), done);
  }
}

// ---- the setup state --------------------------------------------------------

SetupView empty_setup_view() {
  SetupView view;
  view.download.total_mb = 193;
  return view;
}

nlohmann::ordered_json setup_view_json(const SetupView& v) {
  const auto& d = v.download;
  nlohmann::ordered_json download = {{"total_mb", d.total_mb}};
  if (std::isfinite(d.progress)) {
    download["progress"] = d.progress;
  } else {
    download["progress"] = nullptr;
  }
  download["status"] = d.status;
  download["eta"] = d.eta;
  download["paused"] = d.paused;
  download["running"] = d.running;
  download["downloaded"] = d.downloaded;
  download["error"] = d.error;
  download["error_body"] = d.error_body;
  return {{"path", v.path},
          {"folder_note", v.folder_note},
          {"folder_error", v.folder_error},
          {"settings_error", v.settings_error},
          {"folder_chosen", v.folder_chosen},
          {"started", v.started},
          {"opening", v.opening},
          {"download", std::move(download)}};
}

SetupState::SetupState(Storage storage, std::string base, std::vector<ModelFile> rows, Callback notifier,
                       Callback relaunch)
    : notifier_(std::move(notifier)), relaunch_(std::move(relaunch)) {
  const auto& paths = storage.paths;
  if (paths && paths->settings_error && !paths->settings_error->empty()) {
    base::log_line(fmt::format("setup: {} Asking for the folder again", *paths->settings_error));
  }
  view_.path = paths ? base::path_text(paths->music_root) : std::string();
  view_.settings_error = paths ? paths->settings_error.value_or("") : std::string();
  view_.folder_chosen = paths ? paths->music_root_chosen : true;
  view_.started = view_.folder_chosen;
  download_ = std::make_shared<ModelDownload>(storage.models, std::move(base), std::move(rows));
  storage_ = std::move(storage);
}

std::shared_ptr<SetupState> new_setup_state(Storage storage, std::string base, std::vector<ModelFile> rows,
                                            SetupState::Callback notifier, SetupState::Callback relaunch) {
  auto state = std::make_shared<SetupState>(std::move(storage), std::move(base), std::move(rows),
                                            std::move(notifier), std::move(relaunch));
  state->download_->set_on_change([weak = std::weak_ptr<SetupState>(state)](const ModelDownload::Status&) {
    const auto self = weak.lock();
    if (!self) return;
    self->maybe_finish();
    if (self->notifier_) self->notifier_();
  });
  return state;
}

SetupView SetupState::view() const {
  SetupView out;
  {
    std::lock_guard lock(lock_);
    out = view_;
  }
  out.download = download_->status();
  return out;
}

void SetupState::inspect(const fs::path& path) {
  const std::string note = folder_note_text(path);
  {
    std::lock_guard lock(lock_);
    view_.path = base::path_text(path);
    view_.folder_error.clear();
    if (note == kProtectedMessage) {
      view_.folder_error = fmt::format("Can't use that folder: {}", note);
      view_.folder_note.clear();
    } else {
      view_.folder_note = note;
    }
  }
  if (notifier_) notifier_();
}

namespace {

base::Result<void> use_music_folder(Storage& storage, const fs::path& folder) {
  if (survey_folder(folder, std::chrono::seconds(1), true).holds_protected) {
    return base::fail(std::string(kProtectedMessage));
  }
  if (!storage.paths) return base::fail("dev store: mode is fixed");
  TRY(set_settings_hands_off(*storage.paths, false));
  storage.roots = scan_roots(*storage.paths);
  TRY(set_settings_paths(*storage.paths, folder));
  TRY(ensure_folders(*storage.paths));
  storage.roots = scan_roots(*storage.paths);
  base::log_line(fmt::format("setup: folder {}", base::path_text(folder)));
  return {};
}

}  // namespace

void SetupState::use_folder(const fs::path& path, int preset) {
  {
    std::lock_guard lock(lock_);
    view_.path = base::path_text(path);
    if (!storage_) return;
    if (auto used = use_music_folder(*storage_, path); !used) {
      view_.folder_error = fmt::format("Can't use that folder: {}", used.error().chain());
    } else {
      todo::set_todo_mode(preset);
      view_.folder_chosen = true;
      view_.folder_error.clear();
      view_.settings_error.clear();
    }
  }
  maybe_finish();
  if (notifier_) notifier_();
}

void SetupState::start() {
  {
    std::lock_guard lock(lock_);
    view_.started = true;
  }
  maybe_finish();
  if (notifier_) notifier_();
}

void SetupState::retry() {
  download_->start();
  maybe_finish();
}

void SetupState::maybe_finish() {
  // The download's lock is never taken under ours.
  const bool downloaded = download_->status().downloaded;
  bool finished = false;
  {
    std::lock_guard lock(lock_);
    if (downloaded && view_.folder_chosen && view_.started && storage_) {
      storage_.reset();
      view_.opening = true;
      finished = true;
    }
  }
  if (!finished) return;
  base::log_line("setup: done; opening the library");
  if (relaunch_) relaunch_();
}

std::string folder_note_text(const fs::path& path) {
  if (core::folders::overlaps_protected_folder(path)) return std::string(kProtectedMessage);
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return "This folder doesn't exist yet; Tolvar will create it.";
  const bool both = fs::is_directory(path / "Inbox", ec) && fs::is_directory(path / "Library", ec);
  const FolderSurvey survey = survey_folder(path, std::chrono::seconds(1), false);
  if (survey.holds_protected) return std::string(kProtectedMessage);
  std::string count;
  if (survey.cut_short) {
    count = fmt::format("At least {} songs in it.", core::settings::group_thousands(survey.audio_files));
  } else if (survey.audio_files == 0) {
    count = "No songs in it yet.";
  } else if (survey.audio_files == 1) {
    count = "1 song in it.";
  } else {
    count = fmt::format("{} songs in it.", core::settings::group_thousands(survey.audio_files));
  }
  if (!both) return count;
  return fmt::format("{} It already has Tolvar's Inbox and Library, so Tolvar carries on where it left off.", count);
}

fs::path nearest_existing_folder(const fs::path& path) {
  fs::path p = path;
  std::error_code ec;
  while (!p.empty()) {
    if (fs::is_directory(p, ec)) return p;
    if (!p.has_relative_path() || p.parent_path() == p) break;
    p = p.parent_path();
  }
  return {};
}

}  // namespace tolvar::engine::settings

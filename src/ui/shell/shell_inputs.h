#pragma once
// What start-up hands the UI run: how the start went, and the folders and
// callbacks the shell needs from the rest of the program.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/storage.h"

namespace tolvar::engine {
struct Engine;
}

namespace tolvar::ui {

// An update staged by the updater, ready to be swapped in at exit.
struct StagedUpdate {
  std::string version;
};

// Shared by start-up, the shell and the exit watchdog; the exit swap takes
// the update out.
struct StagedUpdateCell {
  std::mutex lock;
  std::optional<StagedUpdate> staged;
};

struct StartState {
  // The engine runs; start-up keeps a handle of its own for the exit.
  struct Ready {
    std::shared_ptr<engine::Engine> engine;
  };
  // No music folder chosen yet.
  struct NeedsSetup {
    engine::Storage storage;
  };
  // The model files are not all complete.
  struct ModelsMissing {
    engine::Storage storage;
  };
  struct Failed {
    std::string text;
  };

  std::variant<Ready, NeedsSetup, ModelsMissing, Failed> state;

  // "ready", "needs_setup", "models_missing" or "failed".
  std::string_view name() const;
};

struct ShellInputs {
  std::optional<std::filesystem::path> data_folder;
  std::optional<std::filesystem::path> inbox_folder;
  std::optional<std::filesystem::path> models_folder;
  std::shared_ptr<StagedUpdateCell> staged_update = std::make_shared<StagedUpdateCell>();
  // Whether a second launch asked for the window since the last question.
  std::function<bool()> raise_request;
  // Notes that the exit should start the program again; answers the earlier note.
  std::function<bool()> relaunch_request;
  // The UI thread's stack as text, for the hang watch.
  std::function<std::string()> platform_capture;
};

}  // namespace tolvar::ui

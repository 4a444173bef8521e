#pragma once
// The shell's two shared objects. `AppState` is the fixed record of how the
// program started. `Areas` is the shared UI state: the shell core that every
// area and shell thread uses, and one state per screen area, each behind its
// own locks. Built once before the window opens and never rebuilt.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/events.h"
#include "ui/account/account_area.h"
#include "ui/art/art_area.h"
#include "ui/discover/discover_area.h"
#include "ui/feedback/feedback_area.h"
#include "ui/galaxy/galaxy_area.h"
#include "ui/inbox/inbox_area.h"
#include "ui/inbox2/inbox2_area.h"
#include "ui/library/library_area.h"
#include "ui/listen/listen_area.h"
#include "ui/listens/listens_area.h"
#include "ui/mini/mini_area.h"
#include "ui/player/player_area.h"
#include "ui/plugins/plugins_area.h"
#include "ui/presence/presence_area.h"
#include "ui/settings/settings_area.h"
#include "ui/setup/setup_area.h"
#include "ui/shell/area_event.h"
#include "ui/shell/cover_server.h"
#include "ui/shell/outbox.h"
#include "ui/shell/shell_inputs.h"
#include "ui/tags/tags_area.h"
#include "ui/visualiser/visualiser_area.h"
#include "ui/visuals/visuals_area.h"

namespace tolvar::ui {

struct AppState {
  // "ready", "needs_setup", "models_missing" or "failed".
  std::string start;
  // The failure text for "failed"; empty otherwise.
  std::string note;
  std::string version;
  // 1 when the look preference "start_in" is above 0, else 0.
  std::int32_t start_in = 0;
};

struct ShellCore {
  // Kept for the life of `Areas`.
  std::shared_ptr<engine::EventChannel> event_sender;
  // Only when the start state was ready and a library is open.
  std::optional<std::filesystem::path> library_db;
  std::optional<std::filesystem::path> inbox_folder;

  std::mutex status_lock;
  std::shared_ptr<const EngineStatus> latest_status;

  Outbox outbox;
  RelaunchSlot relaunch;

  std::mutex staged_update_lock;
  std::shared_ptr<StagedUpdateCell> staged_update = std::make_shared<StagedUpdateCell>();

  // The screens' cover resolvers; the cover server asks them in order.
  std::shared_ptr<CoverResolvers> cover_resolvers = std::make_shared<CoverResolvers>();
  // Started by the UI run before the window opens and never replaced; none
  // where areas are built without a run.
  std::shared_ptr<CoverServer> covers;

  // Which title a song shows: 0 English, 1 its own language, 2 both.
  std::atomic<std::uint8_t> title_style{0};
};

// The running engine as the screens reach it; both filled once at start.
struct EngineLink {
  std::mutex lock;
  std::shared_ptr<engine::Engine> engine;
  std::optional<std::string> reset_note;
};

struct Areas {
  ShellCore core;

  PlayerArea player;
  LibraryArea library;
  InboxArea inbox;
  Inbox2Area inbox2;
  TagsArea tags;
  EngineLink engine_link;
  GalaxyArea galaxy;
  AccountArea account;
  ListenArea listen;
  VisualsArea visuals;
  VisualiserArea visualiser;
  DiscoverArea discover;
  PluginsArea plugins;
  SettingsArea settings;
  ArtArea art;
  FeedbackArea feedback;
  PresenceArea presence;
  SetupArea setup;
  MiniArea mini;
  ListensArea listens;

  std::mutex webview_lock;
  std::filesystem::path webview_folder;

  // Serialises every run of window steps on "main" and "mini".
  std::mutex window_step_lock;

  // Set once the event loop has ended.
  std::atomic<bool> closed{false};
};

std::shared_ptr<Areas> build_areas(std::shared_ptr<engine::EventChannel> event_sender,
                                   std::optional<std::filesystem::path> library_db,
                                   std::optional<std::filesystem::path> inbox_folder);

// The staged update's version, or none.
std::optional<std::string> staged_update_version(Areas& areas);

}  // namespace tolvar::ui

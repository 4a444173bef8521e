#pragma once
// Engine events: the only way back-end work tells the screens what happened.
// Start-up installs one process-wide sink (the sending side of the engine
// event channel) before the engine starts; until then events are dropped.
//
// Only the kinds the store threads publish are here so far; the others join
// with the work that publishes them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.h"

namespace tolvar::engine {

// The galaxy an event carries (engine/galaxy/galaxy_work.h).
struct GalaxySnapshot;
// One track's full record for the tag editor (engine/track_details.h).
struct TrackDetails;
// A hidden song as the Settings page lists it: the file's name, its folder,
// and the path as stored, which bringing it back takes.
struct HiddenSong {
  std::string name;
  std::string folder;
  std::string key;
  friend bool operator==(const HiddenSong&, const HiddenSong&) = default;
};

struct EngineEvent {
  // The settings' background work: folders removed or watched, hidden songs,
  // folder moves and the restart they ask for.
  struct FolderRemoved {
    static constexpr int kKind = 7;
    std::string text;
  };
  struct HiddenFiles {
    static constexpr int kKind = 8;
    std::vector<HiddenSong> hidden;
    std::string text;
    std::int32_t unslate = 0;
  };
  struct UnslateDone {
    static constexpr int kKind = 9;
    std::int32_t unslate = 0;
    std::string text;
  };
  // Something changed in a watched folder.
  struct WatchScan {
    static constexpr int kKind = 10;
  };
  struct FolderStatus {
    static constexpr int kKind = 11;
    std::int32_t place = 0;  // 0 or below the Inbox, else the Library
    std::string text;
  };
  struct FolderMoveRunning {
    static constexpr int kKind = 12;
    bool running = false;
  };
  struct FolderMoveActive {
    static constexpr int kKind = 13;
    std::int32_t place = -1;
  };
  struct FoldersNotice {
    static constexpr int kKind = 14;
  };
  struct RestartAsked {
    static constexpr int kKind = 15;
  };
  struct ReprocessClaim {
    static constexpr int kKind = 32;
    std::optional<std::string> text;
  };
  // Website sharing's one-time link code; none clears the code the account
  // screen shows while a new one is fetched.
  struct WebShare {
    static constexpr int kKind = 52;
    std::optional<std::string> code;
  };
  // The library reset's preparation ended (the reset kind's third sub-kind).
  struct ResetPrepared {
    static constexpr int kKind = 53;
    static constexpr int kSubKind = 3;
    std::optional<std::string> failure;  // none: the backup was made
  };
  // Album pictures changed; every screen shows its covers afresh.
  struct ArtChanged {
    static constexpr int kKind = 2;
  };
  struct AlbumsCompared {
    static constexpr int kKind = 36;
    std::string text;  // empty while the comparison goes on
  };
  struct LibraryRefused {
    static constexpr int kKind = 37;
    std::string text;
  };
  struct Galaxy {
    static constexpr int kKind = 38;
    // Set after work that changed the library; clear for the start-up chart
    // and for placed stars.
    bool flag = false;
    std::optional<std::int64_t> focus;
    // One immutable galaxy shared by every screen, which tell a new one from
    // the last by its identity.
    std::shared_ptr<const GalaxySnapshot> snapshot;
  };
  struct Progress {
    static constexpr int kKind = 39;
    std::string stage;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string text;
  };
  struct ScanEnded {
    static constexpr int kKind = 40;
    bool cancelled = false;
    std::uint64_t filed = 0;
    std::optional<std::string> error;
  };
  struct AddEnded {
    static constexpr int kKind = 41;
    std::string name;
    bool ok = false;
    // The star's name on success, the error's text on failure.
    std::string outcome;
  };
  struct Error {
    static constexpr int kKind = 42;
    std::string text;
  };
  struct Details {
    static constexpr int kKind = 43;
    // In the order of the ids asked for; shared, never changed once sent.
    std::shared_ptr<const std::vector<TrackDetails>> records;
  };
  struct SaveStatus {
    static constexpr int kKind = 44;
    bool failed = false;
    std::string text;
  };
  struct RunStatus {
    static constexpr int kKind = 45;
    bool failed = false;
    std::string text;
  };
  struct FetchStatus {
    static constexpr int kKind = 48;
    bool failed = false;
    std::string text;
  };
  struct InboxGrouped {
    static constexpr int kKind = 46;
  };
  struct InboxEnded {
    static constexpr int kKind = 47;
    enum class Action { move, duplicate, delete_file, save_and_file };
    Action action = Action::move;
    bool failed = false;
    std::string text;
  };
  // A return of Library songs to the Inbox ended.
  struct InboxReturnEnded {
    static constexpr int kKind = 49;
    bool ok = false;
    std::string text;
  };
  struct LibraryNotice {
    static constexpr int kKind = 50;
    // How a removal of songs went.
    struct Removed {
      bool ok = false;      // at least one song was removed
      bool failed = false;  // the removal stopped on an error
      std::string message;
    };
    // The sidecar pass went over the library.
    struct SidecarPassFinished {};
    std::variant<Removed, SidecarPassFinished> form;
  };
  struct ScanState {
    static constexpr int kKind = 51;
    enum class State { started, refused, cancelling };
    State state = State::started;
    std::string why;  // the refusal's text; empty otherwise
  };

  // What the player tells its screen: a song's natural end, finished plays
  // waiting to be taken, a note of the loudness normalisation.
  struct PlayerNotice {
    static constexpr int kKind = 57;
    struct Ended {
      std::uint64_t entry = 0;
    };
    struct PlaysPending {};
    struct NormNote {
      std::string text;
    };
    std::variant<Ended, PlaysPending, NormNote> notice;
  };

  using Content = std::variant<ArtChanged, AlbumsCompared, LibraryRefused, Galaxy, Progress, ScanEnded, AddEnded, Error,
                               Details, SaveStatus, RunStatus, FetchStatus, FolderRemoved, HiddenFiles, UnslateDone,
                               WatchScan, FolderStatus, FolderMoveRunning, FolderMoveActive, FoldersNotice,
                               RestartAsked, ReprocessClaim, WebShare, ResetPrepared, PlayerNotice,
                               InboxGrouped, InboxEnded, InboxReturnEnded, LibraryNotice, ScanState>;
  Content content;

  template <class T>
    requires std::is_constructible_v<Content, T&&>
  EngineEvent(T&& value) : content(std::forward<T>(value)) {}  // NOLINT: events are built from their kinds

  // The kind number the front end and the log know the event by.
  int kind() const;

  template <class T>
  const T* get() const { return std::get_if<T>(&content); }
};

using EventChannel = base::Channel<EngineEvent>;

// Installs the process-wide sink; every published event is sent into it.
// Only the first sink stays: a later one is dropped.
void set_event_sink(std::shared_ptr<EventChannel> sink);

// Makes the engine event channel, leaves it in the slot for the shell's pump
// (replacing whatever the slot held) and installs the sink on it. Start-up
// calls it once, before the engine starts, so that events published while
// the engine starts wait in the channel. The channel is never closed by
// anyone but its receiver; sends after that are dropped.
void create_event_channel();

// Takes the channel out of the slot, leaving it empty; null when it was empty.
std::shared_ptr<EventChannel> take_event_channel();

// Logs what the kind asks for, clears the scan-running flag when a scan
// ends, then hands the event to the sink, or drops it when none is
// installed. Never blocks and never fails its caller.
void publish_event(EngineEvent event);

namespace detail {
// Tests only: removes the sink again, and empties the channel's slot.
void clear_event_sink_for_test();
}  // namespace detail

}  // namespace tolvar::engine

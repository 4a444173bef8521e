#pragma once
// The playback engine: a handle the player screen holds, and one thread
// "playback" that owns the output, the song being decoded and everything that
// touches samples. Commands go one way through a channel; the shared state,
// the finished plays and the engine events come back. The engine knows songs
// by path and by an entry number its caller picks; choosing what plays next
// is the caller's, which hears of a song's end through an engine event.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "engine/events.h"
#include "engine/playback/output.h"

namespace tolvar::engine::playback {

class Normaliser;
class EqSettings;
class SignalTap;

// One finished listen.
struct PlayRecord {
  std::string path;
  std::uint64_t started = 0;  // unix seconds of the play command
  float seconds = 0.0f;       // heard: loaded and not paused
  std::uint8_t end = 0;       // 0 ended by itself, 1 replaced, 2 stopped or flushed
  std::uint8_t origin = 4;
  friend bool operator==(const PlayRecord&, const PlayRecord&) = default;
};

struct PlayerStatus {
  std::optional<std::uint64_t> entry;
  std::optional<OutputLabel> output;
  std::optional<std::string> error;
  std::chrono::nanoseconds position{0};
  std::optional<std::chrono::nanoseconds> duration;
  bool playing = false;
};

struct StatusTexts {
  std::string elapsed;
  std::string length;
  float fraction = 0.0f;
  std::optional<std::string> error;
  std::int32_t entry = -1;
  bool playing = false;
};
StatusTexts status_texts(const PlayerStatus& status);

using ReplyChannel = base::Channel<std::monostate>;

struct PlayerCommand {
  struct SetOrigin {
    std::uint8_t origin;
  };
  struct Play {
    std::string path;
    std::uint64_t entry;
  };
  struct Toggle {};
  struct Seek {
    float fraction;
  };
  struct Stop {};
  struct Flush {};
  struct Ping {
    std::shared_ptr<ReplyChannel> reply;
  };
  struct SetVolume {
    float volume;
  };
  struct SetEntry {
    std::optional<std::uint64_t> entry;
  };
  struct PickOutput {
    OutputChoice choice;
  };
  struct DeviceLost {
    std::uint64_t generation;
  };
  // Tests only: the thread otherwise runs for the life of the process.
  struct Shutdown {};
  std::variant<SetOrigin, Play, Toggle, Seek, Stop, Flush, Ping, SetVolume, SetEntry, PickOutput, DeviceLost,
               Shutdown>
      value;
};

// Every way the rest of the program drives the player.
class PlayerControl {
 public:
  virtual ~PlayerControl() = default;
  virtual void play(std::uint64_t entry, const std::string& path) = 0;
  virtual void play_with_flag(std::uint64_t entry, const std::string& path, std::uint8_t origin) = 0;
  virtual void toggle() = 0;
  virtual void seek(float fraction) = 0;
  virtual void set_entry(std::optional<std::uint64_t> entry) = 0;
  virtual void stop() = 0;
  virtual PlayerStatus status() const = 0;
  virtual std::vector<PlayRecord> take_pending() = 0;
  virtual std::vector<PlayRecord> stop_and_wait(std::chrono::milliseconds timeout) = 0;
  virtual void set_volume(float volume) = 0;
  virtual std::optional<std::string> pick_output(const OutputChoice& choice) = 0;
  virtual std::vector<PlayRecord> flush_plays(std::chrono::milliseconds timeout) = 0;
  virtual std::shared_ptr<SignalTap> tap() const = 0;
};

// Tells the listen pass whether music plays and which file.
void note_playing(bool playing, const std::optional<std::string>& path);

class Player final : public PlayerControl {
 public:
  struct Shared;

  // Starts the thread "playback" on `host` (the sound system when null);
  // notices go to `events` (dropped when null or closed).
  static std::shared_ptr<Player> start(std::shared_ptr<Normaliser> normaliser, std::shared_ptr<EqSettings> eq,
                                       std::shared_ptr<EventChannel> events,
                                       std::shared_ptr<platform::alsa::AudioHost> host = nullptr);
  ~Player() override;

  // Sends the stored "volume" (0.8 when none) and answers it.
  float restore_volume();

  void play(std::uint64_t entry, const std::string& path) override;
  void play_with_flag(std::uint64_t entry, const std::string& path, std::uint8_t origin) override;
  void toggle() override;
  void seek(float fraction) override;
  void set_entry(std::optional<std::uint64_t> entry) override;
  void stop() override;
  PlayerStatus status() const override;
  std::vector<PlayRecord> take_pending() override;
  std::vector<PlayRecord> stop_and_wait(std::chrono::milliseconds timeout) override;
  void set_volume(float volume) override;
  std::optional<std::string> pick_output(const OutputChoice& choice) override;
  std::vector<PlayRecord> flush_plays(std::chrono::milliseconds timeout) override;
  std::shared_ptr<SignalTap> tap() const override;

  // Tests only: waits until the thread has handled every command sent so far.
  void ping();
  // Tests only: ends the thread and waits for it.
  void shutdown_for_test();

  explicit Player(std::shared_ptr<Shared> shared);

 private:
  void send(PlayerCommand command) const;
  std::shared_ptr<Shared> shared_;
  std::jthread thread_;
};

}  // namespace tolvar::engine::playback

#include "engine/playback/player.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread.h"
#include "engine/listening/listen_stop.h"
#include "engine/playback/eq.h"
#include "engine/playback/normalise.h"
#include "engine/playback/player_source.h"
#include "engine/playback/tap.h"
#include "engine/settings/synced_prefs.h"
#include "engine/settings/view_prefs.h"

namespace tolvar::engine::playback {

namespace alsa = platform::alsa;
using Notice = EngineEvent::PlayerNotice;
using CommandChannel = base::Channel<PlayerCommand>;

struct PlayState {
  std::optional<std::uint64_t> entry;
  std::optional<OutputLabel> output;
  std::optional<std::string> error;
  std::chrono::nanoseconds position{0};
  std::optional<std::chrono::nanoseconds> duration;
  bool playing = false;
};

struct Player::Shared {
  std::shared_ptr<CommandChannel> commands = std::make_shared<CommandChannel>();
  mutable std::mutex state_lock;
  PlayState state;
  std::mutex pending_lock;
  std::vector<PlayRecord> pending;
  std::shared_ptr<SignalTap> tap = std::make_shared<SignalTap>();
  std::shared_ptr<EqSettings> eq;
  std::shared_ptr<Normaliser> normaliser;
  std::shared_ptr<alsa::AudioHost> host;
  std::function<void(Notice)> notify;
};

namespace {

std::string clock_text(std::chrono::nanoseconds d) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

double seconds_of(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// The listen record of the loaded song.
struct Listen {
  std::string path;
  std::chrono::nanoseconds heard{0};
  std::optional<std::chrono::steady_clock::time_point> resumed_at;
  std::uint64_t started = 0;
  std::uint8_t origin = 4;
};

class PlayerLoop {
 public:
  PlayerLoop(std::shared_ptr<Player::Shared> shared, OutputChoice choice)
      : shared_(std::move(shared)), choice_(std::move(choice)) {}

  void run() {
    auto opened = open_audio_device(*shared_->host, choice_, notify_for(generation_));
    if (!opened) {
      {
        std::lock_guard lock(shared_->state_lock);
        shared_->state.error = opened.error().text();
      }
      base::log_line(fmt::format("player: {}", opened.error().text()));
      // Silent until the process ends; only a test's shutdown leaves. Pings
      // are still answered, so that nobody waits out a time-out for nothing.
      while (auto command = shared_->commands->recv()) {
        if (std::holds_alternative<PlayerCommand::Shutdown>(command->value)) return;
        if (auto* ping = std::get_if<PlayerCommand::Ping>(&command->value)) {
          handle(*ping);
          answer_ping();
        }
      }
      return;
    }
    output_ = std::move(*opened);
    {
      std::lock_guard lock(shared_->state_lock);
      shared_->state.output = output_.label;
    }
    for (;;) {
      std::optional<PlayerCommand> command;
      if (loaded_ && !output_.sink->is_paused() && !output_.sink->empty()) {
        command = shared_->commands->recv_for(std::chrono::milliseconds(100));
      } else {
        command = shared_->commands->recv();
        if (!command) return;
      }
      if (command) {
        if (std::holds_alternative<PlayerCommand::Shutdown>(command->value)) break;
        try {
          std::visit([this](auto& c) { handle(c); }, command->value);
        } catch (const std::exception& e) {
          base::log_line(fmt::format("player: {}", e.what()));
        }
      }
      after_command();
      answer_ping();
    }
    if (output_.sink) output_.sink->stop();
    output_ = {};
  }

 private:
  OutputNotify notify_for(std::uint64_t generation) {
    std::weak_ptr<CommandChannel> commands = shared_->commands;
    return OutputNotify{[commands](std::uint64_t g) {
                          if (auto channel = commands.lock()) channel->send({PlayerCommand::DeviceLost{g}});
                        },
                        generation};
  }

  std::chrono::steady_clock::time_point now() const { return base::clock().steady_now(); }

  void handle(PlayerCommand::SetOrigin& c) { pending_origin_ = c.origin; }

  void handle(PlayerCommand::Play& c) {
    if (needs_reopen_) needs_reopen_ = !switch_to(false, false);
    output_.sink->stop();
    finish_entry(1);
    loaded_ = false;
    auto source = open_song({c.path, shared_->normaliser, shared_->eq, shared_->tap});
    {
      std::lock_guard lock(shared_->state_lock);
      auto& state = shared_->state;
      state.entry = c.entry;
      state.position = std::chrono::nanoseconds(0);
      if (!source) {
        state.duration.reset();
        state.error = fmt::format("{}: {}", c.path, source.error().text());
      } else {
        state.duration.reset();
        if (auto frames = source->total_frames(); frames && source->sample_rate() > 0) {
          state.duration = std::chrono::nanoseconds(
              static_cast<std::int64_t>(std::llround(static_cast<double>(*frames) * 1e9 / source->sample_rate())));
        }
        state.error.reset();
      }
    }
    if (source) {
      source->sample_rate();  // the tap learns the song's rate
      output_.sink->append(output_source(std::move(*source)));
      output_.sink->play();
      listen_ = Listen{c.path, std::chrono::nanoseconds(0), now(),
                       static_cast<std::uint64_t>(std::max<std::int64_t>(base::clock().unix_seconds(), 0)),
                       pending_origin_};
      end_entry_ = c.entry;
      loaded_ = true;
      kept_path_ = c.path;
    }
    pending_origin_ = 4;
  }

  void handle(PlayerCommand::Toggle&) {
    if (!loaded_) return;
    if (output_.sink->is_paused()) {
      output_.sink->play();
      if (listen_ && !listen_->resumed_at) listen_->resumed_at = now();
    } else {
      output_.sink->pause();
      if (listen_ && listen_->resumed_at) {
        listen_->heard += now() - *listen_->resumed_at;
        listen_->resumed_at.reset();
      }
    }
  }

  void handle(PlayerCommand::Seek& c) {
    std::optional<std::chrono::nanoseconds> duration;
    {
      std::lock_guard lock(shared_->state_lock);
      duration = shared_->state.duration;
    }
    if (!loaded_ || !duration) return;
    const double fraction = std::isnan(c.fraction) ? 0.0 : std::clamp(static_cast<double>(c.fraction), 0.0, 1.0);
    const double target = seconds_of(*duration) * fraction;
    (void)output_.sink->try_seek(std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(target * 1e9))));
  }

  void handle(PlayerCommand::Stop&) {
    output_.sink->stop();
    finish_entry(2);
    std::lock_guard lock(shared_->state_lock);
    shared_->state.entry.reset();
    loaded_ = false;
  }

  void handle(PlayerCommand::Flush&) {
    if (!loaded_ || output_.sink->is_paused()) finish_entry(2);
  }

  // Answered once the update after the command has run, so that whoever
  // pings sees the state, the plays and the notices of everything before.
  void handle(PlayerCommand::Ping& c) { ping_reply_ = std::move(c.reply); }
  void answer_ping() {
    if (ping_reply_) ping_reply_->send(std::monostate{});
    ping_reply_.reset();
  }

  void handle(PlayerCommand::SetVolume& c) {
    const float v = std::isnan(c.volume) ? 0.0f : std::clamp(c.volume, 0.0f, 1.0f);
    volume_ = v * v;
    output_.sink->set_volume(volume_);
  }

  void handle(PlayerCommand::SetEntry& c) {
    {
      std::lock_guard lock(shared_->state_lock);
      shared_->state.entry = c.entry;
    }
    if (loaded_) end_entry_ = c.entry;
  }

  void handle(PlayerCommand::PickOutput& c) {
    choice_ = c.choice;
    needs_reopen_ = !switch_to(false, true);
  }

  void handle(PlayerCommand::DeviceLost& c) {
    if (c.generation != generation_) return;
    needs_reopen_ = !switch_to(true, true);
  }

  void handle(PlayerCommand::Shutdown&) {}

  bool switch_to(bool device_lost, bool carry) {
    ++generation_;
    SwitchRequest request{*shared_->host, choice_, device_lost, notify_for(generation_), volume_, std::nullopt};
    if (carry && loaded_ && listen_) {
      request.song = CarriedSong{listen_->path, shared_->normaliser, shared_->eq, shared_->tap};
    } else if (carry && loaded_) {
      request.song = CarriedSong{kept_path_, shared_->normaliser, shared_->eq, shared_->tap};
    }
    auto label = switch_output(request, output_);
    std::lock_guard lock(shared_->state_lock);
    if (!label) {
      shared_->state.error = label.error().text();
      return false;
    }
    shared_->state.output = *label;
    return true;
  }

  void after_command() {
    const bool ended = loaded_ && output_.sink->empty();
    {
      std::lock_guard lock(shared_->state_lock);
      auto& state = shared_->state;
      if (loaded_) {
        state.playing = !output_.sink->is_paused() && !output_.sink->empty();
        state.position = output_.sink->position();
      } else {
        state.playing = false;
      }
      note_playing(state.playing, kept_path_.empty() ? std::nullopt : std::optional<std::string>(kept_path_));
    }
    if (!ended) return;
    finish_entry(0);
    {
      std::lock_guard lock(shared_->state_lock);
      shared_->state.playing = false;
      note_playing(false, std::nullopt);
    }
    loaded_ = false;
    if (end_entry_ && shared_->notify) shared_->notify(Notice{Notice::Ended{*end_entry_}});
  }

  void finish_entry(std::uint8_t end) {
    if (!listen_) return;
    Listen listen = std::move(*listen_);
    listen_.reset();
    auto heard = listen.heard;
    if (listen.resumed_at) heard += now() - *listen.resumed_at;
    const float seconds = static_cast<float>(seconds_of(heard));
    if (!(seconds > 0.5f)) return;
    {
      std::lock_guard lock(shared_->pending_lock);
      shared_->pending.push_back({std::move(listen.path), listen.started, seconds, end, listen.origin});
    }
    if (shared_->notify) shared_->notify(Notice{Notice::PlaysPending{}});
  }

  std::shared_ptr<Player::Shared> shared_;
  OutputChoice choice_;
  AudioDevice output_;
  std::uint64_t generation_ = 0;
  bool needs_reopen_ = false;
  bool loaded_ = false;
  std::optional<Listen> listen_;
  std::optional<std::uint64_t> end_entry_;
  std::uint8_t pending_origin_ = 4;
  float volume_ = 1.0f;
  std::string kept_path_;
  std::shared_ptr<ReplyChannel> ping_reply_;
};

}  // namespace

StatusTexts status_texts(const PlayerStatus& status) {
  StatusTexts texts;
  texts.elapsed = clock_text(status.position);
  texts.length = clock_text(status.duration.value_or(std::chrono::nanoseconds(0)));
  if (status.duration && status.duration->count() > 0) {
    texts.fraction = static_cast<float>(std::min(seconds_of(status.position) / seconds_of(*status.duration), 1.0));
  }
  if (status.error) texts.error = fmt::format("Can't play: {}", *status.error);
  texts.entry = status.entry ? static_cast<std::int32_t>(*status.entry) : -1;
  texts.playing = status.playing;
  return texts;
}

void note_playing(bool playing, const std::optional<std::string>& path) {
  // The listen pass keeps out of the way of playback on a weak machine, and
  // looks again as soon as it stops.
  listening::note_now_playing(playing, path);
}

Player::Player(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Player::~Player() {
  // The thread outlives the handle: it runs until the process ends.
  if (thread_.joinable()) thread_.detach();
}

std::shared_ptr<Player> Player::start(std::shared_ptr<Normaliser> normaliser, std::shared_ptr<EqSettings> eq,
                                      std::shared_ptr<EventChannel> events, std::shared_ptr<alsa::AudioHost> host) {
  auto shared = std::make_shared<Shared>();
  shared->normaliser = normaliser ? std::move(normaliser) : std::make_shared<Normaliser>();
  shared->eq = eq ? std::move(eq) : std::make_shared<EqSettings>();
  shared->host = host ? std::move(host) : std::shared_ptr<alsa::AudioHost>(&audio_host(), [](alsa::AudioHost*) {});
  shared->notify = [events = std::move(events)](Notice notice) {
    if (events) events->send(EngineEvent(std::move(notice)));
  };
  shared->normaliser->set_note_listener([notify = shared->notify](const std::string& text) {
    notify(Notice{Notice::NormNote{text}});
  });
  OutputChoice choice;
  if (auto pref = settings::view_pref("output_device")) choice = output_choice_from_pref(*pref);
  auto player = std::make_shared<Player>(shared);
  try {
    player->thread_ = base::spawn_named("playback", [shared, choice]() mutable {
      PlayerLoop(std::move(shared), std::move(choice)).run();
    });
  } catch (const std::exception& e) {
    base::log_line(fmt::format("player: spawn playback thread: {}", e.what()));
    std::terminate();
  }
  return player;
}

float Player::restore_volume() {
  float volume = 0.8f;
  if (auto pref = settings::view_pref("volume"); pref && pref->is_number()) volume = pref->get<float>();
  send({PlayerCommand::SetVolume{volume}});
  return volume;
}

void Player::send(PlayerCommand command) const { (void)shared_->commands->send(std::move(command)); }

void Player::play(std::uint64_t entry, const std::string& path) { send({PlayerCommand::Play{path, entry}}); }
void Player::play_with_flag(std::uint64_t entry, const std::string& path, std::uint8_t origin) {
  send({PlayerCommand::SetOrigin{origin}});
  send({PlayerCommand::Play{path, entry}});
}
void Player::toggle() { send({PlayerCommand::Toggle{}}); }
void Player::seek(float fraction) { send({PlayerCommand::Seek{fraction}}); }
void Player::set_entry(std::optional<std::uint64_t> entry) { send({PlayerCommand::SetEntry{entry}}); }
void Player::stop() { send({PlayerCommand::Stop{}}); }

PlayerStatus Player::status() const {
  std::lock_guard lock(shared_->state_lock);
  const auto& s = shared_->state;
  return PlayerStatus{s.entry, s.output, s.error, s.position, s.duration, s.playing};
}

std::vector<PlayRecord> Player::take_pending() {
  std::lock_guard lock(shared_->pending_lock);
  return std::exchange(shared_->pending, {});
}

std::vector<PlayRecord> Player::stop_and_wait(std::chrono::milliseconds timeout) {
  send({PlayerCommand::Stop{}});
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(shared_->state_lock);
      if (!shared_->state.entry) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return take_pending();
}

void Player::set_volume(float volume) {
  send({PlayerCommand::SetVolume{volume}});
  settings::set_view_pref_number("volume", volume);
}

std::optional<std::string> Player::pick_output(const OutputChoice& choice) {
  settings::write_view_pref_local("output_device", output_choice_pref(choice));
  base::log_line(fmt::format("output: pick {}", debug_text(choice)));
  send({PlayerCommand::PickOutput{choice}});
  if (const auto* device = choice.device()) return device->id;
  return std::nullopt;
}

std::vector<PlayRecord> Player::flush_plays(std::chrono::milliseconds timeout) {
  auto reply = std::make_shared<ReplyChannel>();
  send({PlayerCommand::Flush{}});
  send({PlayerCommand::Ping{reply}});
  (void)reply->recv_for(timeout);
  return take_pending();
}

std::shared_ptr<SignalTap> Player::tap() const { return shared_->tap; }

void Player::ping() {
  auto reply = std::make_shared<ReplyChannel>();
  send({PlayerCommand::Ping{reply}});
  (void)reply->recv();
}

void Player::shutdown_for_test() {
  send({PlayerCommand::Shutdown{}});
  if (thread_.joinable()) thread_.join();
}

}  // namespace tolvar::engine::playback

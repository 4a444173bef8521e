#pragma once
// Loudness normalisation: every song (or every album) played at about -14
// LUFS without pushing its true peak above -1 dBTP. A background thread
// "loudness" measures what has no current measurement and keeps an in-memory
// gain table; each playing song asks it for its gain at the start and follows
// mode and table changes every 512 frames.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "core/analysis/decode.h"
#include "core/analysis/loudness.h"

namespace tolvar::base {
class Env;
}
namespace tolvar::core::store {
class Store;
}

namespace tolvar::engine::playback {

inline constexpr float kTargetLufs = -14.0f;
inline constexpr float kPeakCeiling = -1.0f;

// The gain in dB that brings a loudness to the target, never lifting the true
// peak above the ceiling; 0 when nothing was measured; within -30..20 dB.
float song_gain(bool measured, bool peak_known, float lufs, float peak, float target, float ceiling);

enum class NormMode : std::uint8_t { Off = 0, Song = 1, Album = 2 };
// "off", "song", "album"; anything else counts as off.
std::string_view norm_mode_name(std::uint8_t mode);

struct NormGains {
  float song = 0.0f;
  float album = 0.0f;
};
using GainTable = std::unordered_map<std::string, NormGains>;

class Normaliser {
 public:
  Normaliser() = default;
  Normaliser(const Normaliser&) = delete;
  Normaliser& operator=(const Normaliser&) = delete;

  std::uint8_t mode() const { return mode_.load(std::memory_order_acquire); }
  std::uint32_t generation() const { return generation_.load(std::memory_order_acquire); }

  // Stores the mode and its "normalise" preference, with the sync note.
  void set_mode(std::uint8_t mode, std::uint8_t last);
  // The mode alone, as the preferences load it.
  void store_mode(std::uint8_t mode);

  // The gain in dB of the song for this mode; none when the song has no
  // entry. Takes the table's read lock for the one lookup.
  std::optional<float> lookup(const std::string& key, std::uint8_t mode) const;
  bool has_entry(const std::string& key) const;
  std::size_t table_size() const;
  // Swaps the table in; the old one is freed on the calling thread, after
  // the lock is released.
  void install_table(GainTable table);

  void set_pending(std::filesystem::path path);
  std::optional<std::filesystem::path> take_pending();
  bool pending_set() const;
  // Waits up to `d` for a pending song; false when `stop` was asked for.
  bool wait_for_pending(std::chrono::milliseconds d, std::stop_token stop);

  // The first listener stays; a later one is dropped.
  void set_note_listener(std::function<void(const std::string&)> listener);
  void send_note(const std::string& note);

 private:
  std::atomic<std::uint8_t> mode_{0};
  std::atomic<std::uint32_t> generation_{0};
  mutable std::shared_mutex table_lock_;
  std::unique_ptr<const GainTable> table_ = std::make_unique<const GainTable>();
  mutable std::mutex pending_lock_;
  std::condition_variable_any pending_wakeup_;
  std::optional<std::filesystem::path> pending_;
  std::mutex note_lock_;
  std::function<void(const std::string&)> note_listener_;
};

// The gain state of one playing song, kept inside its sample source.
struct NormGain {
  std::string key;
  std::shared_ptr<Normaliser> normaliser;
  std::uint32_t sample_rate = 1;
  std::uint32_t channels = 1;
  std::uint64_t frames = 0;
  std::uint32_t seen_generation = 0;
  std::uint8_t applied_mode = 0;
  float current = 1.0f;
  float target = 1.0f;
  float step = 1.0f;

  // Follows mode and table changes; the sample source calls it at the start
  // of every 512th frame.
  void refresh();

  // One sample through the gain and its ramp. Unity leaves the sample as it
  // is, even beyond ±1.
  float apply(float x) {
    if (step != 1.0f) {
      current *= step;
      if ((step > 1.0f && current >= target) || (step < 1.0f && current <= target)) {
        current = target;
        step = 1.0f;
      }
    }
    if (current != 1.0f) {
      x *= current;
      x = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    }
    return x;
  }
};

// The gain of a song that starts: at once, no ramp. A song without an entry
// becomes the worker's pending song.
NormGain normalise_gain(std::shared_ptr<Normaliser> normaliser, core::analysis::AudioFormat format,
                        const std::filesystem::path& path);

// Reads "normalise" from view.json into the mode; answers the last mode
// other than off (1 or 2).
std::uint8_t norm_prefs_read(Normaliser& normaliser);

// Reads every current loudness row with its album key, computes the gains
// and installs the table; answers the number of entries. A store error
// leaves the old table.
base::Result<std::size_t> build_gain_table(core::store::Store& store, Normaliser& normaliser);

// The worker's pauses. `sleep` waits the whole time unless stop is asked
// for; `sleep_until_pending` also ends when a pending song is set. Both
// answer false once the worker should end.
class NormSleeper {
 public:
  virtual ~NormSleeper() = default;
  virtual bool sleep(std::chrono::milliseconds d) = 0;
  virtual bool sleep_until_pending(std::chrono::milliseconds d) = 0;
};

struct NormWorkerSeams {
  NormSleeper* sleeper = nullptr;
  const base::Env* env = nullptr;
  std::function<bool()> library_job_running;
  std::function<bool()> place_move_running;
  std::function<base::Result<core::analysis::Loudness>(const std::filesystem::path&)> measure;
};

// The milliseconds the worker waits before it starts, from
// TOLVAR_NORM_DELAY_MS; 8000 when it is missing or unreadable.
std::chrono::milliseconds norm_start_delay(const base::Env& env);

// The body of the "loudness" thread; returns only when the sleeper says so.
void normalise_worker(std::shared_ptr<Normaliser> normaliser, std::filesystem::path db_path, NormWorkerSeams seams);

// Starts "loudness" once per process; later calls do nothing.
void start_normalise_worker(std::shared_ptr<Normaliser> normaliser, std::filesystem::path db_path);

// The first use of the player's normaliser: its mode from the preferences,
// then the worker when the library's path is known.
void normaliser_start(const std::shared_ptr<Normaliser>& normaliser, const std::optional<std::filesystem::path>& db_path);

}  // namespace tolvar::engine::playback

#pragma once
// The ten-band graphic equaliser: the user's settings, shared by the command
// side and every song that plays, and the filter stage each song runs its
// samples through. The audio thread reads the settings without a lock: every
// field is atomic and a version counter says when to design again.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvar::engine::playback {

inline constexpr std::size_t kEqBands = 10;
inline constexpr float kEqLimitDb = 12.0f;

struct EqBand {
  float centre;
  std::string_view label;
};
inline constexpr std::array<EqBand, kEqBands> kEqBandTable{{{31, "31"},
                                                           {62, "62"},
                                                           {125, "125"},
                                                           {250, "250"},
                                                           {500, "500"},
                                                           {1000, "1k"},
                                                           {2000, "2k"},
                                                           {4000, "4k"},
                                                           {8000, "8k"},
                                                           {16000, "16k"}}};

struct EqPreset {
  std::string_view name;
  std::array<float, kEqBands> gains;
};
inline constexpr std::array<EqPreset, 4> kEqPresets{{
    {"Flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Bass", {6, 5, 4, 2, 0.5f, 0, 0, 0, 0, 0}},
    {"Vocal", {-2, -1.5f, -1, 0, 1.5f, 3, 3, 2, 0.5f, 0}},
    {"Late night", {-4, -3, -1.5f, 0, 0.5f, 1, 1, 0.5f, -0.5f, -1.5f}},
}};

// A value the user set: to the nearest 0.5 dB (halves away from zero), then
// into -12..12. Not a number counts as 0.
float round_eq_db(float db);

class EqSettings {
 public:
  EqSettings() = default;
  EqSettings(const EqSettings&) = delete;
  EqSettings& operator=(const EqSettings&) = delete;

  // Takes view.json's "eq" value (null when the key is missing); stores
  // nothing back.
  void load(const nlohmann::json& eq);

  void set_band(std::size_t band, float db);
  void set_preamp(float db);
  bool apply_preset(std::size_t index);
  void reset();
  void set_on(bool on);
  // Writes "eq" into view.json with the settings-sync note.
  void save() const;

  float gain(std::size_t band) const { return gains_[band].load(std::memory_order_relaxed); }
  std::array<float, kEqBands> gains() const;
  float preamp() const { return preamp_.load(std::memory_order_relaxed); }
  bool on() const { return on_.load(std::memory_order_relaxed); }
  std::uint32_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  void store_gain(std::size_t band, float db);
  void store_preamp(float db);
  void store_on(bool on);
  void bump() { version_.fetch_add(1, std::memory_order_release); }

  std::array<std::atomic<float>, kEqBands> gains_{};
  std::atomic<float> preamp_{0.0f};
  std::atomic<bool> on_{false};
  std::atomic<std::uint32_t> version_{0};
};

// The process's settings, loaded from view.json on first use.
std::shared_ptr<EqSettings> eq_settings();

// The preset whose gains these are (0 "Flat" when all are about 0); none when
// no preset matches or the list isn't ten long.
std::optional<std::size_t> matching_preset(std::span<const float> gains);

// One biquad section, normalised by a0.
struct EqSection {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The section of one band at a rate; the identity above 0.45 × rate or for a
// gain under 0.01 dB.
EqSection eq_section(std::size_t band, float gain_db, std::uint32_t rate);

// The equaliser stage of one song. Memory for every channel of the stream is
// made with the filter, so a redesign on the audio thread never allocates.
class EqFilter {
 public:
  EqFilter(std::shared_ptr<const EqSettings> settings, std::uint32_t max_channels);

  // Before the first channel of a frame: designs again when the settings'
  // version, the rate or the channel count changed. A new rate or channel
  // count also silences the memory.
  void prepare(std::uint32_t rate, std::uint32_t channels) {
    if (designed_ && rate == designed_rate_ && channels == designed_channels_ &&
        settings_->version() == designed_version_) {
      return;  // the usual case, once per frame
    }
    design(rate, channels);
  }
  // One sample of channel `ch` (below the designed channel count).
  float process(float x, std::uint32_t ch) {
    x *= preamp_factor_;
    Memory* z = &memory_[static_cast<std::size_t>(ch) * kEqBands];
    for (std::size_t b = 0; b < kEqBands; ++b) {
      const EqSection& s = sections_[b];
      const float y = s.b0 * x + z[b].z1;
      z[b].z1 = s.b1 * x - s.a1 * y + z[b].z2;
      z[b].z2 = s.b2 * x - s.a2 * y;
      x = y;
    }
    return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
  }
  // One whole frame of the designed channel count, in place; each sample
  // gets exactly what `process` would give it. A stereo frame runs its two
  // channels side by side in registers, so the processor overlaps their
  // chains of sections.
  void process_frame(float* frame) {
    if (designed_channels_ != 2) {
      for (std::uint32_t c = 0; c < designed_channels_; ++c) frame[c] = process(frame[c], c);
      return;
    }
    float x0 = frame[0] * preamp_factor_;
    float x1 = frame[1] * preamp_factor_;
    Memory* z0 = &memory_[0];
    Memory* z1 = &memory_[kEqBands];
    for (std::size_t b = 0; b < kEqBands; ++b) {
      const EqSection& s = sections_[b];
      const float y0 = s.b0 * x0 + z0[b].z1;
      const float y1 = s.b0 * x1 + z1[b].z1;
      z0[b].z1 = s.b1 * x0 - s.a1 * y0 + z0[b].z2;
      z1[b].z1 = s.b1 * x1 - s.a1 * y1 + z1[b].z2;
      z0[b].z2 = s.b2 * x0 - s.a2 * y0;
      z1[b].z2 = s.b2 * x1 - s.a2 * y1;
      x0 = y0;
      x1 = y1;
    }
    frame[0] = x0 < -1.0f ? -1.0f : (x0 > 1.0f ? 1.0f : x0);
    frame[1] = x1 < -1.0f ? -1.0f : (x1 > 1.0f ? 1.0f : x1);
  }
  void clear_memory();

  bool active() const { return active_; }
  std::uint32_t channels() const { return designed_channels_; }
  float preamp_factor() const { return preamp_factor_; }
  const std::array<EqSection, kEqBands>& sections() const { return sections_; }

 private:
  struct Memory {
    float z1 = 0, z2 = 0;
  };
  void design(std::uint32_t rate, std::uint32_t channels);
  std::shared_ptr<const EqSettings> settings_;
  std::uint32_t capacity_;
  bool designed_ = false;
  std::uint32_t designed_version_ = 0, designed_rate_ = 0, designed_channels_ = 1;
  std::array<EqSection, kEqBands> sections_{};
  std::vector<Memory> memory_;
  float preamp_factor_ = 1.0f;
  bool active_ = false;
};

}  // namespace tolvar::engine::playback

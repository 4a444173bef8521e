#include "engine/playback/eq.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "engine/settings/synced_prefs.h"
#include "engine/settings/view_prefs.h"

namespace tolvar::engine::playback {

namespace {

// 2π × each band's centre, as the filters are designed with them.
constexpr std::array<float, kEqBands> kTwoPiCentre{194.77875f, 389.5575f,  785.3982f,  1570.7964f, 3141.5928f,
                                                   6283.1855f, 12566.371f, 25132.742f, 50265.484f, 100530.97f};

float clamp_db(float db) { return std::clamp(db, -kEqLimitDb, kEqLimitDb); }

// Clamped while still a double: a huge number doesn't fit in a float.
float clamp_json_db(const nlohmann::json& v) {
  const double d = v.get<double>();
  return std::isnan(d) ? 0.0f : static_cast<float>(std::clamp(d, -12.0, 12.0));
}

}  // namespace

float round_eq_db(float db) {
  if (std::isnan(db)) return 0.0f;
  return clamp_db(std::round(db * 2.0f) / 2.0f);
}

void EqSettings::store_gain(std::size_t band, float db) {
  gains_[band].store(db, std::memory_order_relaxed);
  bump();
}
void EqSettings::store_preamp(float db) {
  preamp_.store(db, std::memory_order_relaxed);
  bump();
}
void EqSettings::store_on(bool on) {
  on_.store(on, std::memory_order_relaxed);
  bump();
}

void EqSettings::load(const nlohmann::json& eq) {
  if (!eq.is_object()) return;
  if (auto it = eq.find("gains"); it != eq.end() && it->is_array()) {
    const bool numbers = std::ranges::all_of(*it, [](const nlohmann::json& v) { return v.is_number(); });
    if (numbers) {
      for (std::size_t b = 0; b < kEqBands && b < it->size(); ++b) {
        store_gain(b, clamp_json_db((*it)[b]));
      }
    }
  }
  float pre = 0.0f;
  if (auto it = eq.find("preamp"); it != eq.end() && it->is_number()) {
    pre = clamp_json_db(*it);
  }
  store_preamp(pre);
  auto on = eq.find("on");
  store_on(on != eq.end() && on->is_boolean() && on->get<bool>());
}

std::array<float, kEqBands> EqSettings::gains() const {
  std::array<float, kEqBands> out{};
  for (std::size_t b = 0; b < kEqBands; ++b) out[b] = gain(b);
  return out;
}

void EqSettings::set_band(std::size_t band, float db) {
  if (band < kEqBands) store_gain(band, round_eq_db(db));
  if (!on()) store_on(true);
  save();
}

void EqSettings::set_preamp(float db) {
  store_preamp(round_eq_db(db));
  if (!on()) store_on(true);
  save();
}

bool EqSettings::apply_preset(std::size_t index) {
  if (index >= kEqPresets.size()) return false;
  for (std::size_t b = 0; b < kEqBands; ++b) store_gain(b, clamp_db(kEqPresets[index].gains[b]));
  store_on(index != 0);
  save();
  return true;
}

void EqSettings::reset() {
  for (std::size_t b = 0; b < kEqBands; ++b) store_gain(b, 0.0f);
  store_preamp(0.0f);
  store_on(false);
  save();
}

void EqSettings::set_on(bool on) {
  store_on(on);
  save();
}

void EqSettings::save() const {
  nlohmann::json gains = nlohmann::json::array();
  for (float g : this->gains()) gains.push_back(g);
  settings::set_view_pref("eq", nlohmann::json{{"on", on()}, {"gains", std::move(gains)}, {"preamp", preamp()}});
}

std::shared_ptr<EqSettings> eq_settings() {
  static std::once_flag once;
  static std::shared_ptr<EqSettings> settings;
  std::call_once(once, [] {
    settings = std::make_shared<EqSettings>();
    settings->load(settings::view_pref("eq").value_or(nlohmann::json()));
  });
  return settings;
}

std::optional<std::size_t> matching_preset(std::span<const float> gains) {
  if (gains.size() != kEqBands) return std::nullopt;
  for (std::size_t p = 0; p < kEqPresets.size(); ++p) {
    bool all = true;
    for (std::size_t b = 0; b < kEqBands; ++b) {
      if (!(std::fabs(gains[b] - kEqPresets[p].gains[b]) <= 0.05f)) {
        all = false;
        break;
      }
    }
    if (all) return p;
  }
  return std::nullopt;
}

EqSection eq_section(std::size_t band, float gain_db, std::uint32_t rate) {
  const float fs = static_cast<float>(rate);
  if (kEqBandTable[band].centre >= 0.45f * fs || std::fabs(gain_db) < 0.01f) return {};
  const float A = std::pow(10.0f, gain_db / 40.0f);
  const float w0 = kTwoPiCentre[band] / fs;
  const float c = std::cos(w0);
  const float s = std::sin(w0);
  float b0, b1, b2, a0, a1, a2;
  if (band == 0 || band == kEqBands - 1) {
    const float alpha = s / 2.0f * std::sqrt(2.0f);
    const float k = 2.0f * std::sqrt(A) * alpha;
    if (band == 0) {
      b0 = A * ((A + 1) - (A - 1) * c + k);
      b1 = 2 * A * ((A - 1) - (A + 1) * c);
      b2 = A * ((A + 1) - (A - 1) * c - k);
      a0 = (A + 1) + (A - 1) * c + k;
      a1 = -2 * ((A - 1) + (A + 1) * c);
      a2 = (A + 1) + (A - 1) * c - k;
    } else {
      b0 = A * ((A + 1) + (A - 1) * c + k);
      b1 = -2 * A * ((A - 1) + (A + 1) * c);
      b2 = A * ((A + 1) + (A - 1) * c - k);
      a0 = (A + 1) - (A - 1) * c + k;
      a1 = 2 * ((A - 1) - (A + 1) * c);
      a2 = (A + 1) - (A - 1) * c - k;
    }
  } else {
    const float alpha = s / 2.2f;
    b0 = 1 + alpha * A;
    b1 = -2 * c;
    b2 = 1 - alpha * A;
    a0 = 1 + alpha / A;
    a1 = -2 * c;
    a2 = 1 - alpha / A;
  }
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

EqFilter::EqFilter(std::shared_ptr<const EqSettings> settings, std::uint32_t max_channels)
    : settings_(std::move(settings)),
      capacity_(std::max<std::uint32_t>(max_channels, 1)),
      memory_(static_cast<std::size_t>(capacity_) * kEqBands) {}

void EqFilter::clear_memory() { std::ranges::fill(memory_, Memory{}); }

void EqFilter::design(std::uint32_t rate, std::uint32_t channels) {
  const std::uint32_t version = settings_->version();
  channels = std::clamp<std::uint32_t>(channels, 1, capacity_);
  if (designed_ && version == designed_version_ && rate == designed_rate_ && channels == designed_channels_) return;

  std::array<float, kEqBands> gains{};
  float boost = 0.0f;
  bool any = std::fabs(settings_->preamp()) >= 0.01f;
  for (std::size_t b = 0; b < kEqBands; ++b) {
    gains[b] = settings_->gain(b);
    boost = std::max(boost, gains[b]);
    any = any || std::fabs(gains[b]) >= 0.01f;
  }
  active_ = settings_->on() && any;
  // The largest boost is taken off before the sections, so a boosted band
  // can't push a full-scale signal into the clamp.
  preamp_factor_ = std::pow(10.0f, (settings_->preamp() - boost) / 20.0f);
  for (std::size_t b = 0; b < kEqBands; ++b) sections_[b] = eq_section(b, gains[b], rate);

  if (!designed_ || rate != designed_rate_ || channels != designed_channels_) clear_memory();
  designed_ = true;
  designed_version_ = version;
  designed_rate_ = rate;
  designed_channels_ = channels;
}

}  // namespace tolvar::engine::playback

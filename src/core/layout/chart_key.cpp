#include "core/layout/chart_key.h"

#include <bit>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "base/parallelism.h"
#include "core/store/store.h"

namespace tolvar::core::layout {

namespace {

constexpr std::uint64_t kKeySeed = 0xAE64D86F1BF31C94ull;
constexpr std::uint64_t kKeyPrime = 0x100000001B3ull;

struct KeyHash {
  std::uint64_t h = kKeySeed;
  void word(std::uint32_t w) { h = (h ^ w) * kKeyPrime; }
  void f(float x) { word(std::bit_cast<std::uint32_t>(x)); }
};

// Equal lengths and equal elements; a NaN never equals.
bool same_vector(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace

Params chart_params() {
  Params p;
  p.threads = base::available_parallelism();
  return p;
}

std::string chart_key(std::span<const std::int64_t> tracks, std::span<const std::vector<float>> audio,
                      std::span<const std::vector<float>> text, std::span<const Pos3> audio_points,
                      std::span<const Pos3> text_points) {
  KeyHash k;
  const std::string params = params_text(Params{});
  k.word(static_cast<std::uint32_t>(params.size()));
  for (unsigned char c : params) k.word(c);
  k.word(static_cast<std::uint32_t>(tracks.size()));
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const auto id = static_cast<std::uint64_t>(tracks[i]);
    k.word(static_cast<std::uint32_t>(id));
    k.word(static_cast<std::uint32_t>(id >> 32));
    for (float x : audio[i]) k.f(x);
    for (float x : text[i]) k.f(x);
    for (float x : audio_points[i]) k.f(x);
    for (float x : text_points[i]) k.f(x);
  }
  return fmt::format("{:016x}", k.h);
}

base::Result<std::optional<std::vector<Pos3>>> space_coords(store::Store& store, std::string_view space,
                                                            std::span<const std::int64_t> ids) {
  const auto rows = TRY(store.coords(space));
  std::unordered_map<std::int64_t, Pos3> by_id;
  by_id.reserve(rows.size());
  for (const auto& r : rows) by_id[r.track_id] = {r.x, r.y, r.z};
  std::vector<Pos3> out;
  out.reserve(ids.size());
  for (auto id : ids) {
    auto it = by_id.find(id);
    if (it == by_id.end()) return std::optional<std::vector<Pos3>>{};
    out.push_back(it->second);
  }
  return std::optional<std::vector<Pos3>>(std::move(out));
}

base::Result<std::optional<ReusableChart>> reusable_chart(store::Store& store, const GalaxyInputs& inputs) {
  const auto stamp = TRY(store.chart_stamp());
  if (!stamp || inputs.tracks.empty()) return std::optional<ReusableChart>{};
  auto audio = TRY(space_coords(store, "audio", inputs.tracks));
  if (!audio) return std::optional<ReusableChart>{};
  auto text = TRY(space_coords(store, "text", inputs.tracks));
  if (!text) return std::optional<ReusableChart>{};
  const std::string key = chart_key(inputs.tracks, inputs.audio, inputs.text, *audio, *text);
  if (key != *stamp) return std::optional<ReusableChart>{};
  return std::optional<ReusableChart>(ReusableChart{std::move(*audio), std::move(*text), key});
}

base::Result<Restamp> galaxy_restamp(const GalaxyChart& chart, store::Store& store) {
  Progress quiet{ProgressFn{}};
  const GalaxyInputs inputs = TRY(galaxy_gather(store, quiet));
  const std::size_t n = inputs.tracks.size();
  if (chart.placed != n || n == 0) return Restamp::NotStamped;
  std::unordered_map<std::int64_t, std::size_t> placed_at;
  placed_at.reserve(n);
  for (std::size_t i = 0; i < chart.placed && i < chart.view.ids.size(); ++i) placed_at.emplace(chart.view.ids[i], i);
  std::vector<std::size_t> at(n);
  for (std::size_t s = 0; s < n; ++s) {
    auto it = placed_at.find(inputs.tracks[s]);
    if (it == placed_at.end()) return Restamp::NotStamped;
    const std::size_t c = it->second;
    if (c >= chart.audio_vectors.size() || c >= chart.text_vectors.size() || c >= chart.view.guessed.size()) {
      return Restamp::NotStamped;
    }
    if (!same_vector(inputs.audio[s], chart.audio_vectors[c])) return Restamp::NotStamped;
    if (inputs.text_guessed[s] != chart.view.guessed[c]) return Restamp::NotStamped;
    if (inputs.text_guessed[s] == 0 && !same_vector(inputs.text[s], chart.text_vectors[c])) return Restamp::NotStamped;
    at[s] = c;
  }
  const auto audio = TRY(space_coords(store, "audio", inputs.tracks));
  if (!audio) return Restamp::NotStamped;
  const auto text = TRY(space_coords(store, "text", inputs.tracks));
  if (!text) return Restamp::NotStamped;
  for (std::size_t s = 0; s < n; ++s) {
    // Bit-exact comparison: a coordinate saved as it is held compares equal.
    const Pos3& ca = chart.view.audio_pos[at[s]];
    const Pos3& ct = chart.view.text_pos[at[s]];
    if ((*audio)[s] != ca || (*text)[s] != ct) return Restamp::NotStamped;
  }
  const std::string key = chart_key(inputs.tracks, inputs.audio, inputs.text, *audio, *text);
  TRY(store.stamp_chart(store::ChartStamp{key, inputs.tracks.front()}));
  return Restamp::Stamped;
}

}  // namespace tolvar::core::layout

#include "core/layout/galaxy_view.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/store/store.h"

namespace tolvar::core::layout {

namespace {

constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ull;

std::uint64_t splitmix_mix(std::uint64_t z) {
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ull;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBull;
  return z;
}

// A draw in [0, 1) from the top 24 bits.
float unit_draw(std::uint64_t z) { return static_cast<float>(splitmix_mix(z) >> 40) / 16777216.0f; }

std::vector<std::uint32_t> bit_key(const std::vector<float>& v) {
  std::vector<std::uint32_t> key(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) key[i] = std::bit_cast<std::uint32_t>(v[i]);
  return key;
}

// Orders vectors by length, then bytes: equal exactly when the bit patterns are.
struct SameBits {
  std::span<const std::vector<float>> vectors;
  bool operator()(std::size_t a, std::size_t b) const {
    const auto& x = vectors[a];
    const auto& y = vectors[b];
    if (x.size() != y.size()) return x.size() < y.size();
    return std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) < 0;
  }
};

float nearest_spread(std::span<const Pos3> points) {
  std::vector<float> nearest(points.size(), std::numeric_limits<float>::infinity());
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = i + 1; j < points.size(); ++j) {
      const float dx = points[i][0] - points[j][0], dy = points[i][1] - points[j][1], dz = points[i][2] - points[j][2];
      const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
      nearest[i] = std::min(nearest[i], d);
      nearest[j] = std::min(nearest[j], d);
    }
  }
  std::sort(nearest.begin(), nearest.end());
  return nearest[nearest.size() / 2] * 0.9f;
}

}  // namespace

std::vector<Pos3> layout_positions(const SpaceLayout& layout, std::uint64_t first, std::uint64_t last) {
  std::vector<Pos3> out;
  last = std::min<std::uint64_t>(last, layout.positions.size());
  if (first >= last) return out;
  out.reserve(last - first);
  for (std::uint64_t i = first; i < last; ++i) {
    const Point& p = layout.positions[i];
    Pos3 q;
    for (int a = 0; a < 3; ++a) q[a] = static_cast<float>((p[a] - layout.centre[a]) * layout.scale);
    out.push_back(q);
  }
  return out;
}

void export_edges(const EdgeList& edges, std::uint64_t first, std::uint64_t last, EdgeGraph& out) {
  last = std::min<std::uint64_t>(last, edges.size());
  for (std::uint64_t e = first; e < last; ++e) {
    if (edges.from[e] >= edges.to[e]) continue;
    out.pairs.emplace_back(edges.from[e], edges.to[e]);
    out.weights.push_back(static_cast<float>(edges.weight[e]));
  }
}

EdgeGraph export_edges(const EdgeList& edges) {
  EdgeGraph out;
  out.pairs.reserve(edges.size());
  out.weights.reserve(edges.size());
  export_edges(edges, 0, edges.size(), out);
  return out;
}

float spread_duplicates(std::span<Pos3> positions, std::span<const std::vector<float>> vectors,
                        std::span<const std::int64_t> ids, float spread, bool spread_fixed, AnchorMap& anchors) {
  const std::size_t n = std::min({positions.size(), vectors.size(), ids.size()});
  std::map<std::size_t, std::vector<std::size_t>, SameBits> groups(SameBits{vectors});
  for (std::size_t i = 0; i < n; ++i) groups[i].push_back(i);  // a new key is the group's lowest index

  if (!spread_fixed) {
    std::vector<Pos3> firsts;
    firsts.reserve(groups.size());
    for (const auto& [first, members] : groups) firsts.push_back(positions[first]);
    if (firsts.size() < 2) return 0.0f;
    spread = nearest_spread(firsts);
  }

  for (const auto& [first, members] : groups) {
    if (members.size() < 2) continue;
    auto key = bit_key(vectors[first]);
    auto it = anchors.find(key);
    if (it == anchors.end()) {
      const float share =
          std::min(1.4f, std::max(0.6f, std::sqrt(static_cast<float>(members.size()) / 6.0f)));
      it = anchors.emplace(std::move(key), SpreadAnchor{positions[first], share * spread}).first;
    }
    const SpreadAnchor& a = it->second;
    for (std::size_t m : members) {
      const auto t = static_cast<std::uint64_t>(ids[m]);
      const float u1 = unit_draw(t + kGamma), u2 = unit_draw(t + 2 * kGamma), u3 = unit_draw(t + 3 * kGamma);
      const float c = 2.0f * u1 - 1.0f;
      const float theta = 6.2831855f * u2;
      const float rho = std::cbrt(0.2f + 0.8f * u3) * a.radius;
      const float h = std::sqrt(1.0f - c * c) * rho;
      positions[m] = {a.anchor[0] + h * std::cos(theta), a.anchor[1] + c * rho, a.anchor[2] + h * std::sin(theta)};
    }
  }
  return spread;
}

void refresh_view(GalaxyChart& chart) {
  GalaxyView& v = chart.view;
  const std::uint64_t placed = chart.placed;
  std::vector<Pos3> audio = layout_positions(chart.audio_layout, 0, chart.audio_layout.positions.size());
  std::vector<Pos3> text = layout_positions(chart.text_layout, 0, chart.text_layout.positions.size());
  const std::span<const std::int64_t> ids(v.ids.data(), std::min<std::size_t>(placed, v.ids.size()));
  const float a = spread_duplicates(audio, chart.audio_vectors, ids, chart.audio_spread, chart.spread_fixed,
                                    chart.audio_anchors);
  const float t = spread_duplicates(text, chart.text_vectors, ids, chart.text_spread, chart.spread_fixed,
                                    chart.text_anchors);
  if (!chart.spread_fixed) {
    chart.spread_fixed = true;
    chart.audio_spread = a;
    chart.text_spread = t;
  }
  audio.resize(std::max(audio.size(), v.ids.size()), Pos3{0, 0, 0});
  text.resize(std::max(text.size(), v.ids.size()), Pos3{0, 0, 0});
  v.audio_pos = std::move(audio);
  v.text_pos = std::move(text);
  v.audio_edges = export_edges(chart.audio_layout.edges);
  v.text_edges = export_edges(chart.text_layout.edges);
}

base::Result<void> save_coords(const GalaxyChart& chart, store::Store& store) {
  const GalaxyView& v = chart.view;
  const std::size_t n = std::min<std::size_t>({chart.placed, v.ids.size(), v.audio_pos.size(), v.text_pos.size()});
  std::vector<store::TrackCoords> rows(n);
  for (std::size_t i = 0; i < n; ++i) rows[i] = {v.ids[i], v.audio_pos[i][0], v.audio_pos[i][1], v.audio_pos[i][2]};
  TRY(store.put_coords("audio", rows));
  for (std::size_t i = 0; i < n; ++i) rows[i] = {v.ids[i], v.text_pos[i][0], v.text_pos[i][1], v.text_pos[i][2]};
  TRY(store.put_coords("text", rows));
  return {};
}

void insert_star(GalaxyChart& chart, std::size_t index, std::int64_t id, StarName name, std::uint8_t guessed) {
  GalaxyView& v = chart.view;
  auto at = [index](auto& list) { return list.begin() + static_cast<std::ptrdiff_t>(std::min(index, list.size())); };
  v.ids.insert(at(v.ids), id);
  v.audio_pos.insert(at(v.audio_pos), Pos3{0, 0, 0});
  v.text_pos.insert(at(v.text_pos), Pos3{0, 0, 0});
  v.texts.insert(at(v.texts), std::move(name));
  v.guessed.insert(at(v.guessed), guessed);
  v.weight.insert(at(v.weight), 0.0f);
}

}  // namespace tolvar::core::layout

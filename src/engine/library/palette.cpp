#include "engine/library/palette.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numeric>

namespace tolvar::engine::library {

namespace {

constexpr std::size_t kMaxCentres = 16;

// Distances weight the two chroma axes double.
float d2(const Oklab& p, const Oklab& q) {
  const float dl = p.L - q.L, da = 2 * (p.a - q.a), db = 2 * (p.b - q.b);
  return dl * dl + da * da + db * db;
}

float distance(const Oklab& p, const Oklab& q) { return std::sqrt(d2(p, q)); }

Oklab mean_of(const std::vector<Oklab>& cells, const std::vector<std::size_t>& members) {
  Oklab sum;
  for (std::size_t i : members) {
    sum.L += cells[i].L;
    sum.a += cells[i].a;
    sum.b += cells[i].b;
  }
  const float n = static_cast<float>(members.size());
  return {sum.L / n, sum.a / n, sum.b / n};
}

float chroma_score(const Oklab& c) {
  const float rc = relative_chroma(c.L, c.a, c.b);
  const float by_chroma = chroma(c.a, c.b) / 0.1f;
  return std::isnan(by_chroma) ? rc : std::min(rc, by_chroma);
}

float colourfulness_of(const Oklab& c) { return colourfulness(c.L, c.a, c.b); }

Oklab shown(const Swatch& s) { return linear_srgb_to_oklab(display_colour(s)); }

bool less_total(float x, float y) { return std::strong_order(x, y) < 0; }

std::vector<Oklab> grid_cells(std::uint64_t W, std::uint64_t H, std::span<const std::uint8_t> px) {
  std::uint64_t gw, gh;
  if (W < H) {
    gw = std::min<std::uint64_t>(W, std::max<std::uint64_t>(1, 96 * W / H));
    gh = std::min<std::uint64_t>(H, 96);
  } else {
    gw = std::min<std::uint64_t>(W, 96);
    gh = std::min<std::uint64_t>(H, std::max<std::uint64_t>(1, 96 * H / W));
  }
  const auto lin = srgb_to_linear_table();
  std::vector<Oklab> cells;
  cells.reserve(gw * gh);
  for (std::uint64_t Z = 0; Z < gh; ++Z) {
    const std::uint64_t y0 = Z * H / gh;
    const std::uint64_t y1 = std::max((Z + 1) * H / gh, y0 + 1);
    const std::uint64_t sy = std::max<std::uint64_t>(1, (y1 - y0) / 6);
    const std::uint64_t ny = (y1 - y0 + sy - 1) / sy;
    for (std::uint64_t X = 0; X < gw; ++X) {
      const std::uint64_t x0 = X * W / gw;
      const std::uint64_t x1 = std::max((X + 1) * W / gw, x0 + 1);
      const std::uint64_t sx = std::max<std::uint64_t>(1, (x1 - x0) / 6);
      const std::uint64_t nx = (x1 - x0 + sx - 1) / sx;
      float r = 0, g = 0, b = 0;
      std::uint64_t opaque = 0;
      for (std::uint64_t k = 0; k < ny; ++k) {
        const std::uint8_t* row = px.data() + (y0 + k * sy) * W * 4;
        for (std::uint64_t j = 0; j < nx; ++j) {
          const std::uint8_t* p = row + (x0 + j * sx) * 4;
          if (p[3] < 128) continue;
          r += lin[p[0]];
          g += lin[p[1]];
          b += lin[p[2]];
          ++opaque;
        }
      }
      const std::uint64_t samples = nx * ny;
      if (opaque == 0 || 2 * opaque < samples) continue;
      const float n = static_cast<float>(opaque);
      cells.push_back(linear_srgb_to_oklab(r / n, g / n, b / n));
    }
  }
  return cells;
}

std::vector<Oklab> seed_centres(const std::vector<Oklab>& cells) {
  const std::size_t n = cells.size();
  const std::size_t want = std::min(n, kMaxCentres);
  Oklab mean;
  for (const auto& c : cells) {
    mean.L += c.L;
    mean.a += c.a;
    mean.b += c.b;
  }
  mean = {mean.L / static_cast<float>(n), mean.a / static_cast<float>(n), mean.b / static_cast<float>(n)};
  std::size_t first = 0;
  float best = d2(cells[0], mean);
  for (std::size_t i = 1; i < n; ++i) {
    const float d = d2(cells[i], mean);
    if (d < best) {
      best = d;
      first = i;
    }
  }
  std::vector<Oklab> centres{cells[first]};
  std::vector<float> kept(n);
  for (std::size_t i = 0; i < n; ++i) kept[i] = d2(cells[i], centres[0]);
  while (centres.size() < want) {
    std::size_t far = 0;
    for (std::size_t i = 1; i < n; ++i) {
      if (kept[i] > kept[far]) far = i;
    }
    if (kept[far] < 0.000001f) break;
    centres.push_back(cells[far]);
    for (std::size_t i = 0; i < n; ++i) {
      const float d = d2(cells[i], centres.back());
      if (d < kept[i]) kept[i] = d;
    }
  }
  return centres;
}

std::size_t nearest(const Oklab& c, const std::vector<Oklab>& centres) {
  std::size_t best = 0;
  float best_d = d2(c, centres[0]);
  for (std::size_t k = 1; k < centres.size(); ++k) {
    const float d = d2(c, centres[k]);
    if (d < best_d) {
      best_d = d;
      best = k;
    }
  }
  return best;
}

struct Cluster {
  Oklab colour;
  float weight = 0;
};

std::vector<Cluster> k_means(const std::vector<Oklab>& cells, std::vector<Oklab> centres) {
  std::vector<std::size_t> assigned(cells.size(), 0);
  std::vector<std::size_t> counts(centres.size(), 0);
  for (int pass = 0; pass < 16; ++pass) {
    bool changed = false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::size_t k = nearest(cells[i], centres);
      if (k != assigned[i]) changed = true;
      assigned[i] = k;
    }
    std::vector<Oklab> sums(centres.size());
    std::fill(counts.begin(), counts.end(), 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      Oklab& s = sums[assigned[i]];
      s.L += cells[i].L;
      s.a += cells[i].a;
      s.b += cells[i].b;
      ++counts[assigned[i]];
    }
    for (std::size_t k = 0; k < centres.size(); ++k) {
      if (counts[k] == 0) continue;
      const float n = static_cast<float>(counts[k]);
      centres[k] = {sums[k].L / n, sums[k].a / n, sums[k].b / n};
    }
    if (!changed) break;
  }
  std::vector<Cluster> clusters;
  for (std::size_t k = 0; k < centres.size(); ++k) {
    if (counts[k] > 0) clusters.push_back({centres[k], static_cast<float>(counts[k])});
  }
  return clusters;
}

void merge_close(std::vector<Cluster>& clusters) {
  while (clusters.size() > 1) {
    std::size_t bi = 0, bj = 0;
    float best = 0;
    bool found = false;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      for (std::size_t j = i + 1; j < clusters.size(); ++j) {
        const float d = distance(clusters[i].colour, clusters[j].colour);
        if (d < 0.06f && (!found || d < best)) {
          found = true;
          best = d;
          bi = i;
          bj = j;
        }
      }
    }
    if (!found) return;
    Cluster& p = clusters[bi];
    const Cluster& q = clusters[bj];
    const float w = p.weight + q.weight;
    p.colour = {(p.colour.L * p.weight + q.colour.L * q.weight) / w, (p.colour.a * p.weight + q.colour.a * q.weight) / w,
                (p.colour.b * p.weight + q.colour.b * q.weight) / w};
    p.weight = w;
    clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(bj));
  }
}

SwatchKind kind_of(const Oklab& m) {
  if (m.L > 0.8f && chroma(m.a, m.b) < 0.07f) return SwatchKind::Light;
  if (colourfulness_of(m) >= 0.25f) return SwatchKind::Colour;
  if (m.L < 0.36f) return SwatchKind::Dark;
  if (m.L > 0.8f) return SwatchKind::Light;
  return SwatchKind::Grey;
}

Swatch make_swatch(const std::vector<Oklab>& cells, const std::vector<std::size_t>& members, std::size_t n) {
  const Oklab m = mean_of(cells, members);
  Swatch sw{m.L, m.a, m.b, static_cast<float>(members.size()) / static_cast<float>(n), kind_of(m)};
  std::vector<float> scores;
  scores.reserve(members.size());
  for (std::size_t i : members) scores.push_back(chroma_score(cells[i]));
  std::vector<float> sorted = scores;
  std::sort(sorted.begin(), sorted.end(), less_total);
  const float p = sorted[3 * members.size() / 4];
  std::vector<std::size_t> core;
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (scores[k] >= p) core.push_back(members[k]);
  }
  if (core.size() >= 3) {
    const Oklab v = mean_of(cells, core);
    const bool near_white = v.L > 0.8f && chroma(v.a, v.b) < 0.07f;
    if (!near_white && colourfulness_of(v) >= 0.25f) {
      sw.L = v.L;
      sw.a = v.a;
      sw.b = v.b;
      sw.kind = SwatchKind::Colour;
    }
  }
  return sw;
}

// A small swatch that lies on the line between two larger colours is the
// blend at their border, not a colour of its own.
bool is_blend(const Swatch& sw, const std::vector<Swatch>& swatches) {
  std::vector<LinearRgb> anchors;
  for (const auto& other : swatches) {
    if (other.share >= 2 * sw.share) anchors.push_back(oklab_to_linear_srgb_raw(other.L, other.a, other.b));
  }
  const LinearRgb x = oklab_to_linear_srgb_raw(sw.L, sw.a, sw.b);
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    for (std::size_t j = i + 1; j < anchors.size(); ++j) {
      const LinearRgb& P = anchors[i];
      const LinearRgb& Q = anchors[j];
      const float qr = Q.r - P.r, qg = Q.g - P.g, qb = Q.b - P.b;
      const float len2 = qr * qr + qg * qg + qb * qb;
      if (!(len2 >= 0.000001f)) continue;
      const float t = std::clamp(((x.r - P.r) * qr + (x.g - P.g) * qg + (x.b - P.b) * qb) / len2, 0.1f, 0.9f);
      const Oklab B = linear_srgb_to_oklab(P.r + t * qr, P.g + t * qg, P.b + t * qb);
      if (distance(B, sw.lab()) < 0.04f) return true;
    }
  }
  return false;
}

float circular_gap(float h1, float h2) {
  float d = std::fmod(h1 - h2, 360.0f);
  if (d < 0) d += 360.0f;
  return std::min(d, 360.0f - d);
}

}  // namespace

std::optional<Palette> extract_palette(std::uint64_t W, std::uint64_t H, std::span<const std::uint8_t> rgba,
                                       const PaletteWeights& w) {
  if (W == 0 || H == 0) return std::nullopt;
  // W × H × 4 bytes at least, without overflowing.
  if (H > rgba.size() / 4 || W > rgba.size() / 4 / H) return std::nullopt;

  const std::vector<Oklab> cells = grid_cells(W, H, rgba);
  const std::size_t n = cells.size();
  if (n == 0) return std::nullopt;

  std::vector<Cluster> clusters = k_means(cells, seed_centres(cells));
  merge_close(clusters);

  std::vector<std::vector<std::size_t>> members(clusters.size());
  {
    std::vector<Oklab> centres;
    for (const auto& c : clusters) centres.push_back(c.colour);
    for (std::size_t i = 0; i < n; ++i) members[nearest(cells[i], centres)].push_back(i);
  }

  Palette out;
  for (const auto& m : members) {
    if (!m.empty()) out.swatches.push_back(make_swatch(cells, m, n));
  }
  std::stable_sort(out.swatches.begin(), out.swatches.end(),
                   [](const Swatch& x, const Swatch& y) { return less_total(y.share, x.share); });

  std::vector<Swatch> filtered;
  for (const auto& sw : out.swatches) {
    if (sw.share >= 0.01f) {
      filtered.push_back(sw);
    } else if (sw.share >= 0.001f && !is_blend(sw, out.swatches)) {
      filtered.push_back(sw);
    }
  }

  // The primary: no dark swatch unless nothing else is there.
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < filtered.size(); ++i) {
    if (filtered[i].kind != SwatchKind::Dark && filtered[i].share >= 0.01f) candidates.push_back(i);
  }
  if (candidates.empty()) {
    candidates.resize(filtered.size());
    std::iota(candidates.begin(), candidates.end(), 0);
  }
  std::size_t primary = candidates[0];
  float primary_score = -1;
  bool have_primary = false;
  for (std::size_t i : candidates) {
    const Swatch& sw = filtered[i];
    const float score = (vividness(sw) * w.vivid * 1.2f + w.base) * std::pow(sw.share, w.primary_share_exp);
    if (!have_primary || !less_total(score, primary_score)) {
      primary = i;
      primary_score = score;
      have_primary = true;
    }
  }
  out.picked.push_back(filtered[primary]);
  std::vector<Oklab> shown_colours{shown(filtered[primary])};
  std::vector<bool> taken(filtered.size(), false);
  const Oklab dominant = out.swatches.front().lab();

  while (out.picked.size() < 5) {
    std::vector<float> hues;
    std::size_t small_colours = 0;
    for (const auto& p : out.picked) {
      if (p.kind == SwatchKind::Colour && vividness(p) > 0.2f) hues.push_back(hue_degrees(p.a, p.b));
      if (p.kind == SwatchKind::Colour && p.share < 0.01f) ++small_colours;
    }
    std::optional<std::size_t> best;
    float best_score = 0;
    for (std::size_t i = 0; i < filtered.size(); ++i) {
      if (taken[i]) continue;
      const Swatch& sw = filtered[i];
      const Oklab D = shown(sw);
      float gap = distance(D, shown_colours[0]);
      for (const auto& s : shown_colours) gap = std::min(gap, distance(D, s));
      const float sep = std::clamp((gap - w.sep_low) / (w.sep_high - w.sep_low), 0.0f, 1.0f);
      const float dl = sw.L - dominant.L, da = sw.a - dominant.a, db = sw.b - dominant.b;
      const float away = std::sqrt(dl * dl + da * da + db * db);
      const float viv = vividness(sw);
      float score = sep * std::pow(sw.share, w.pick_share_exp) * (away * w.distance / 0.3f + viv * w.vivid * 1.2f + w.base);
      if (sw.kind == SwatchKind::Dark) score *= w.dark_factor;
      if (sw.share < 0.01f && sw.kind == SwatchKind::Colour) {
        if (small_colours >= 2) {
          score = 0;
        } else {
          const float t = std::clamp((chroma(sw.a, sw.b) - 0.12f) / 0.04f, 0.0f, 1.0f);
          score *= t * t * (3 - 2 * t);
        }
      }
      if (sw.kind == SwatchKind::Colour && viv > 0.2f && !hues.empty()) {
        const float h = hue_degrees(sw.a, sw.b);
        float dh = circular_gap(h, hues[0]);
        for (float ph : hues) dh = std::min(dh, circular_gap(h, ph));
        score *= std::clamp(dh / 50.0f, 0.15f, 1.0f);
      }
      if (score > 0 && (!best || less_total(best_score, score))) {
        best = i;
        best_score = score;
      }
    }
    if (!best) break;
    taken[*best] = true;
    out.picked.push_back(filtered[*best]);
    shown_colours.push_back(shown(filtered[*best]));
  }

  for (const auto& sw : out.swatches) {
    if (sw.kind != SwatchKind::Dark || sw.share < 0.05f) continue;
    if (!out.dark || !less_total(sw.share, out.dark->share)) out.dark = sw;
  }
  return out;
}

std::optional<Palette> cover_palette(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> rgba) {
  return extract_palette(width, height, rgba, PaletteWeights{});
}

std::vector<Swatch> display_order(const Palette& palette) {
  std::vector<Swatch> copy = palette.picked;
  std::optional<std::size_t> lead;
  float lead_value = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(3, copy.size()); ++i) {
    const Swatch& sw = copy[i];
    const float viv = vividness(sw);
    if (sw.kind != SwatchKind::Colour || viv < 0.3f || sw.share < 0.015f) continue;
    const float value = viv * std::pow(sw.share, 0.3f);
    if (!lead || less_total(lead_value, value)) {
      lead = i;
      lead_value = value;
    }
  }
  if (lead && *lead != 0) {
    std::rotate(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(*lead),
                copy.begin() + static_cast<std::ptrdiff_t>(*lead) + 1);
  }

  std::vector<Swatch> result;
  if (copy.empty()) return result;
  result.push_back(copy[0]);
  auto S = [](const Swatch& sw) { return colourfulness(sw.L, sw.a, sw.b); };
  for (std::size_t i = 1; i < copy.size(); ++i) {
    if (copy[i].kind == SwatchKind::Colour && S(copy[i]) >= 0.3f) result.push_back(copy[i]);
  }
  for (std::size_t i = 1; i < copy.size(); ++i) {
    const Swatch& sw = copy[i];
    if (sw.kind == SwatchKind::Light || sw.kind == SwatchKind::Grey ||
        (sw.kind == SwatchKind::Colour && S(sw) < 0.3f)) {
      result.push_back(sw);
    }
  }

  std::optional<Swatch> field;
  for (const auto& sw : palette.swatches) {
    if (sw.share < 0.1f) continue;
    const bool low = sw.kind == SwatchKind::Light || sw.kind == SwatchKind::Grey ||
                     (sw.kind == SwatchKind::Colour && S(sw) < 0.3f);
    if (!low) continue;
    if (!field || !less_total(sw.share, field->share)) field = sw;
  }
  auto same = [](const Swatch& x, const Swatch& y) {
    return x.L == y.L && x.a == y.a && x.b == y.b && x.share == y.share;
  };
  if (field && !same(*field, result[0])) {
    for (auto it = result.begin(); it != result.end(); ++it) {
      if (same(*it, *field)) {
        result.erase(it);
        break;
      }
    }
    result.insert(result.begin() + 1, *field);
  }
  if (result.size() > 5) result.resize(5);
  return result;
}

std::array<LinearRgb, 5> cover_colours(const Palette& palette) {
  std::vector<LinearRgb> colours;
  for (const auto& sw : display_order(palette)) colours.push_back(display_colour(sw));
  if (colours.empty()) colours.push_back({0.8f, 0.8f, 0.85f});
  std::vector<Oklab> base;
  for (const auto& c : colours) base.push_back(linear_srgb_to_oklab(c));
  const std::size_t k = base.size();
  for (std::size_t n = 0; colours.size() < 5; ++n) {
    const Oklab& s = base[n % k];
    const std::size_t d = n / k;
    const float Lp = std::clamp(d % 2 == 0 ? s.L + 0.14f : s.L - 0.16f, 0.45f, 0.92f);
    const float C = chroma(s.a, s.b);
    Oklab next{Lp, s.a, s.b};
    if (C >= 0.03f) {
      const float h = hue_degrees(s.a, s.b);
      const float rc = std::min(C / std::max(max_chroma_at(s.L, h), 0.0001f), 0.9f);
      const float c = rc * max_chroma_at(Lp, h);
      next = {Lp, c * s.a / C, c * s.b / C};
    }
    colours.push_back(oklab_to_linear_srgb(next));
  }
  std::array<LinearRgb, 5> out;
  std::copy_n(colours.begin(), 5, out.begin());
  return out;
}

}  // namespace tolvar::engine::library

#include "core/layout/star_weights.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/store/store.h"

namespace tolvar::core::layout {

std::int64_t max_listeners(const Listeners& popularity) {
  std::int64_t top = std::numeric_limits<std::int64_t>::min();
  for (const auto& [id, n] : popularity) top = std::max(top, n);
  return popularity.empty() ? 0 : top;
}

std::vector<float> star_sizes(std::span<const std::int64_t> ids, const PlayCounts& plays, const Listeners& popularity) {
  double top = 1.0;
  if (!popularity.empty()) {
    const std::int64_t most = max_listeners(popularity);
    if (most >= 2) top = static_cast<double>(most);
  }
  const double log_top = std::log(top + 1.0);
  std::vector<double> raw;
  raw.reserve(ids.size());
  for (auto id : ids) {
    double a = 0.5;
    if (auto p = popularity.find(id); p != popularity.end() && p->second > 0) {
      a = std::sqrt(std::log(static_cast<double>(p->second) + 1.0) / log_top);
    }
    double n = 0.0;
    if (auto p = plays.find(id); p != plays.end()) n = p->second;
    raw.push_back(a * (std::log(n + 1.0) + 1.0));
  }
  double m = std::numeric_limits<double>::min();
  for (double r : raw) {
    if (!std::isnan(r)) m = std::max(m, r);
  }
  std::vector<float> out;
  out.reserve(raw.size());
  for (double r : raw) out.push_back(static_cast<float>(r / m));
  return out;
}

std::vector<float> star_weights(std::span<const std::int64_t> ids, const PlayCounts& plays,
                                const Listeners& popularity, const Ratings& ratings) {
  std::vector<float> out = star_sizes(ids, plays, popularity);
  for (std::size_t i = 0; i < out.size(); ++i) {
    float s = std::clamp(out[i], 0.0f, 1.0f);
    if (auto r = ratings.find(ids[i]); r != ratings.end() && r->second != 0) {
      s = 0.25f * s + 0.75f * static_cast<float>(std::min<std::uint8_t>(r->second, 10)) / 10.0f;
    }
    out[i] = s;
  }
  return out;
}

float rating_share(std::optional<std::uint8_t> half_stars) {
  if (!half_stars) return 0.0f;
  return static_cast<float>(std::min<std::uint8_t>(*half_stars, 10)) / 10.0f;
}

base::Result<std::vector<float>> read_star_weights(store::Store& store, std::span<const std::int64_t> ids) {
  const auto plays = TRY(store.play_counts());
  const auto popularity = TRY(store.popularity());
  const auto ratings = TRY(store.track_ratings());
  return star_weights(ids, plays, popularity, ratings);
}

}  // namespace tolvar::core::layout

#include "engine/listening/listen_status.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tolvar::engine::listening {

std::string grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string duration_words(double seconds) {
  const double rounded = std::round(seconds / 60.0);  // halves away from zero
  const std::uint64_t m = std::isfinite(rounded) && rounded > 0 ? static_cast<std::uint64_t>(std::min(rounded, 1e15)) : 0;
  if (m == 0) return "under a minute";
  if (m < 60) return fmt::format("about {} min", m);
  const std::uint64_t h = m / 60;
  const std::uint64_t r = m % 60 / 10 * 10;
  if (r == 0) return fmt::format("about {} h", h);
  return fmt::format("about {} h {} min", h, r);
}

}  // namespace tolvar::engine::listening

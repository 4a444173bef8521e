#include "core/layout/galaxy_progress.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/clock.h"

namespace tolvar::core::layout {

Progress::Progress(ProgressFn callback) : callback_(std::move(callback)) {}

Progress Progress::reported_now(ProgressFn callback) {
  Progress p(std::move(callback));
  p.last_report_ = base::clock().steady_now();
  return p;
}

void Progress::report(std::string_view text, float fraction) {
  if (!std::isnan(fraction)) fraction_ = std::max(fraction_, std::clamp(fraction, 0.0f, 1.0f));
  const auto now = base::clock().steady_now();
  if (last_report_ && now - *last_report_ < kProgressInterval && fraction_ < 1.0f) return;
  last_report_ = now;
  if (callback_) callback_(text, fraction_);
}

std::string group_digits(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

LayoutProgressFn layout_progress(Progress& progress, std::string label, float low, float high) {
  return [&progress, label = std::move(label), low, high](const LayoutProgress& event) {
    if (const auto* n = std::get_if<LayoutProgress::Neighbours>(&event.event)) {
      const double share = 0.4 * static_cast<double>(n->done) / static_cast<double>(std::max<std::uint64_t>(n->total, 1));
      const float f = low + (high - low) * static_cast<float>(share);
      progress.report(fmt::format("Placing {} of {} songs by {}", group_digits(n->done), group_digits(n->total), label),
                      f);
    } else if (const auto* s = std::get_if<LayoutProgress::Settling>(&event.event)) {
      const float f = low + (high - low) * (0.4f + 0.6f * s->fraction);
      progress.report(fmt::format("Settling the layout by {}", label), f);
    }
  };
}

void neighbour_progress_sound(Progress& progress, float x) {
  progress.report("Settling its neighbours by sound", 0.1f + 0.35f * x);
}

void neighbour_progress_text(Progress& progress, float x) {
  progress.report("Settling its neighbours by text", 0.45f + 0.35f * x);
}

}  // namespace tolvar::core::layout

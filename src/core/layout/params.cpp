#include "core/layout/params.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace tolvar::core::layout {

namespace {

// Shortest text that reads back to the same double, never in exponent form
// (plain to_chars would write 0.0001 as "1e-04"), with ".0" on whole numbers.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[512];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string_view mode_name(AddMode mode) {
  switch (mode) {
    case AddMode::NewAndNeighbours:
      return "NewAndNeighbours";
    case AddMode::NewOnly:
      return "NewOnly";
  }
  return "NewAndNeighbours";
}

}  // namespace

std::string params_text(const Params& p) {
  return fmt::format(
      "Params {{ k: {}, kr: {}, kg: {}, theta: {}, eta: {}, t0: {}, cool: {}, tmin: {}, maxit: {}, t0_local: {}, "
      "exact: {}, degmass: {}, radius: {}, add_mode: {}, threads: {} }}",
      p.k, float_text(p.kr), float_text(p.kg), float_text(p.theta), float_text(p.eta), float_text(p.t0),
      float_text(p.cool), float_text(p.tmin), p.maxit, float_text(p.t0_local), p.exact, p.degmass,
      float_text(p.radius), mode_name(p.add_mode), p.threads);
}

}  // namespace tolvar::core::layout

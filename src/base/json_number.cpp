#include "base/json_number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tolvar::base {

namespace {

template <class T>
void append_shortest(std::string& out, T v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) {
    out += "null";
    return;
  }
  out.append(buf, end);
}

// The double whose shortest text equals the float's shortest text.
double widened(float v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return static_cast<double>(v);
  *end = '\0';
  return std::strtod(buf, nullptr);
}

}  // namespace

void append_json_f32(std::string& out, float v) { append_shortest(out, v); }
void append_json_f64(std::string& out, double v) { append_shortest(out, v); }

std::string json_f32_text(float v) {
  std::string s;
  append_json_f32(s, v);
  return s;
}

std::string json_f64_text(double v) {
  std::string s;
  append_json_f64(s, v);
  return s;
}

nlohmann::json json_f32(float v) {
  if (!std::isfinite(v)) return nullptr;
  return widened(v);
}

nlohmann::json json_f64(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

nlohmann::ordered_json ordered_json_f32(float v) {
  if (!std::isfinite(v)) return nullptr;
  return widened(v);
}

nlohmann::ordered_json ordered_json_f64(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

}  // namespace tolvar::base

#include "engine/library/oklab.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tolvar::engine::library {

namespace {

constexpr int kRows = 51;
constexpr int kColumns = 73;

bool in_gamut(const LinearRgb& c) {
  auto ok = [](float v) { return v >= -0.0001f && v <= 1.0001f; };  // NaN fails both
  return ok(c.r) && ok(c.g) && ok(c.b);
}

// Built once, never freed: plain storage with no destructor, so a thread
// still reading it while the process exits is safe.
float g_max_chroma[kRows][kColumns];
std::once_flag g_max_chroma_once;

void build_max_chroma() {
  for (int r = 0; r < kRows; ++r) {
    const float L = 0.02f * static_cast<float>(r);
    for (int c = 0; c < kColumns; ++c) {
      const float h = static_cast<float>(5 * c) * 3.14159265358979f / 180.0f;
      const float ca = std::cos(h), sa = std::sin(h);
      float lo = 0.0f, hi = 0.4f;
      for (int i = 0; i < 14; ++i) {
        const float mid = (lo + hi) * 0.5f;
        if (in_gamut(oklab_to_linear_srgb_raw(L, mid * ca, mid * sa))) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
      g_max_chroma[r][c] = lo;
    }
  }
}

const float (&table())[kRows][kColumns] {
  std::call_once(g_max_chroma_once, build_max_chroma);
  return g_max_chroma;
}

LinearRgb clamp01(const LinearRgb& c) {
  return {std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f)};
}

}  // namespace

std::array<float, 256> srgb_to_linear_table() {
  std::array<float, 256> t{};
  for (int v = 0; v < 256; ++v) {
    const float x = static_cast<float>(v) / 255.0f;
    t[v] = x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
  }
  return t;
}

Oklab linear_srgb_to_oklab(float r, float g, float b) {
  const float l = std::max(0.0f, 0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  const float m = std::max(0.0f, 0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  const float s = std::max(0.0f, 0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  const float l_ = std::cbrt(l), m_ = std::cbrt(m), s_ = std::cbrt(s);
  return {0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
          1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
          0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_};
}

LinearRgb oklab_to_linear_srgb_raw(float L, float a, float b) {
  const float l_ = L + 0.3963377774f * a + 0.2158037573f * b;
  const float m_ = L - 0.1055613458f * a - 0.0638541728f * b;
  const float s_ = L - 0.0894841775f * a - 1.2914855480f * b;
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
          -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
          -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
}

LinearRgb oklab_to_linear_srgb(float L, float a, float b) {
  const LinearRgb direct = oklab_to_linear_srgb_raw(L, a, b);
  if (in_gamut(direct)) return clamp01(direct);
  float lo = 0.0f, hi = 1.0f;
  for (int i = 0; i < 16; ++i) {
    const float mid = (lo + hi) * 0.5f;
    if (in_gamut(oklab_to_linear_srgb_raw(L, a * mid, b * mid))) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return clamp01(oklab_to_linear_srgb_raw(L, a * lo, b * lo));
}

float chroma(float a, float b) { return std::hypot(a, b); }

float hue_degrees(float a, float b) {
  float h = std::fmod(std::atan2(b, a) * 57.29578f, 360.0f);
  if (h < 0) h += 360.0f;
  return h;
}

float max_chroma_entry(int row, int column) { return table()[row][column]; }

float max_chroma_at(float L, float hue) {
  const auto& t = table();
  L = std::clamp(L, 0.0f, 1.0f);
  const float lr = L / 0.02f;
  const int row = std::min(static_cast<int>(std::floor(lr)), kRows - 2);
  const float fr = lr - static_cast<float>(row);
  const float hc = hue / 5.0f;
  const int col = std::clamp(static_cast<int>(std::floor(hc)), 0, kColumns - 2);
  const float fc = hc - static_cast<float>(col);
  return t[row][col] * (1 - fr) * (1 - fc) + t[row + 1][col] * fr * (1 - fc) + t[row][col + 1] * (1 - fr) * fc +
         t[row + 1][col + 1] * fr * fc;
}

float relative_chroma(float L, float a, float b) {
  const float T = max_chroma_at(L, hue_degrees(a, b));
  if (!(T > 0.0001f)) return 0.0f;
  return std::min(chroma(a, b) / T, 1.5f);
}

float colourfulness(float L, float a, float b) {
  const float rc = relative_chroma(L, a, b);
  const float by_chroma = chroma(a, b) / 0.1f;
  const float s = std::isnan(by_chroma) ? rc : std::min(rc, by_chroma);
  return s * std::clamp((L - 0.18f) / 0.14f, 0.0f, 1.0f);
}

float vividness(const Swatch& swatch) {
  if (swatch.kind != SwatchKind::Colour) return 0.0f;
  return std::clamp((colourfulness(swatch.L, swatch.a, swatch.b) - 0.15f) / 0.45f, 0.0f, 1.0f);
}

LinearRgb display_colour(const Swatch& sw) {
  const float C = chroma(sw.a, sw.b);
  float S = colourfulness(sw.L, sw.a, sw.b);
  float ux = -0.3f, uy = -0.95f;
  if (C > 0.0001f) {
    ux = sw.a / C;
    uy = sw.b / C;
  } else {
    S = 0.0f;
  }
  float Lp = 0, cp = 0;
  auto as_grey = [&] {
    Lp = std::clamp(sw.L, 0.72f, 0.84f);
    cp = std::clamp(1.5f * C, 0.015f, 0.08f);
  };
  auto as_light = [&] {
    Lp = std::max(sw.L, 0.91f);
    cp = std::clamp(1.5f * C, 0.015f, 0.07f);
  };
  auto as_dark = [&] {
    Lp = 0.47f;
    cp = std::min(1.3f * std::clamp(1.5f * C, 0.015f, 0.07f), 0.06f);
  };
  switch (sw.kind) {
    case SwatchKind::Grey:
      as_grey();
      break;
    case SwatchKind::Light:
      as_light();
      break;
    case SwatchKind::Colour:
      if (S < 0.3f) {
        if (sw.L > 0.8f) {
          as_light();
        } else if (sw.L < 0.36f) {
          as_dark();
        } else {
          Lp = std::clamp(sw.L, 0.72f, 0.84f);
          cp = std::clamp(1.5f * C, 0.015f, 0.07f);
        }
      } else {
        const float h = hue_degrees(sw.a, sw.b);
        const int k = std::clamp(static_cast<int>(std::round(h / 5.0f)), 0, kColumns - 1);
        int cusp = 0;
        for (int r = 0; r < kRows; ++r) {
          if (max_chroma_entry(r, k) >= max_chroma_entry(cusp, k)) cusp = r;
        }
        const float target = 0.02f * static_cast<float>(cusp);
        Lp = std::clamp(sw.L + std::min(S / 0.6f, 1.0f) * 0.5f * (target - sw.L), 0.5f, 0.8f);
        cp = std::min(1.4f * S, 0.97f) * max_chroma_at(Lp, h);
      }
      break;
    default:
      as_dark();
      break;
  }
  return oklab_to_linear_srgb(Lp, cp * ux, cp * uy);
}

}  // namespace tolvar::engine::library

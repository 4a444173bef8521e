#pragma once
// Colour arithmetic for cover palettes, all in the Oklab space and in 32-bit
// floats: sRGB to linear light, linear sRGB to and from Oklab (the way back
// pulls out-of-gamut colours into the gamut), how saturated a colour is
// against the most saturated one of its lightness and hue, and the colour a
// palette swatch is shown under.

#include <array>
#include <cstdint>

namespace tolvar::engine::library {

struct Oklab {
  float L = 0;
  float a = 0;
  float b = 0;
  friend bool operator==(const Oklab&, const Oklab&) = default;
};

struct LinearRgb {
  float r = 0;
  float g = 0;
  float b = 0;
  friend bool operator==(const LinearRgb&, const LinearRgb&) = default;
};

enum class SwatchKind : std::uint8_t { Colour = 0, Light = 1, Grey = 2, Dark = 3 };

struct Swatch {
  float L = 0;
  float a = 0;
  float b = 0;
  // The fraction of the picture the swatch stands for.
  float share = 0;
  SwatchKind kind = SwatchKind::Colour;

  Oklab lab() const { return {L, a, b}; }
  friend bool operator==(const Swatch&, const Swatch&) = default;
};

// Entry v is v / 255 through the inverse of the sRGB transfer function.
std::array<float, 256> srgb_to_linear_table();

Oklab linear_srgb_to_oklab(float r, float g, float b);
inline Oklab linear_srgb_to_oklab(const LinearRgb& c) { return linear_srgb_to_oklab(c.r, c.g, c.b); }
// The plain inverse transform: no gamut fit, no clamping.
LinearRgb oklab_to_linear_srgb_raw(float L, float a, float b);
// The inverse transform with out-of-gamut colours pulled in by chroma alone;
// every channel in [0, 1]. Never fails.
LinearRgb oklab_to_linear_srgb(float L, float a, float b);
inline LinearRgb oklab_to_linear_srgb(const Oklab& c) { return oklab_to_linear_srgb(c.L, c.a, c.b); }

float chroma(float a, float b);
// Degrees in [0, 360).
float hue_degrees(float a, float b);

// The largest in-gamut chroma at lightness L and hue h (degrees), bilinear
// in the once-built table of 51 lightness rows by 73 hue columns.
float max_chroma_at(float L, float hue);
// The table's value at row r (L = 0.02 r) and column c (hue 5c degrees).
float max_chroma_entry(int row, int column);

float relative_chroma(float L, float a, float b);
float colourfulness(float L, float a, float b);
float vividness(const Swatch& swatch);

// The linear sRGB colour under which the swatch is shown.
LinearRgb display_colour(const Swatch& swatch);

}  // namespace tolvar::engine::library

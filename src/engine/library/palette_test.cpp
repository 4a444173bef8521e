#include "engine/library/palette.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvar::engine::library {
namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
};

struct Picture {
  std::uint64_t w, h;
  std::vector<std::uint8_t> px;
  Picture(std::uint64_t w_, std::uint64_t h_, Rgba fill) : w(w_), h(h_), px(w_ * h_ * 4) {
    paint(0, 0, w, h, fill);
  }
  void paint(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1, Rgba c) {
    for (std::uint64_t y = y0; y < y1; ++y) {
      for (std::uint64_t x = x0; x < x1; ++x) {
        std::uint8_t* p = &px[(y * w + x) * 4];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = c.a;
      }
    }
  }
};

float lab_distance(const Oklab& p, const Oklab& q) {
  const float dl = p.L - q.L, da = 2 * (p.a - q.a), db = 2 * (p.b - q.b);
  return std::sqrt(dl * dl + da * da + db * db);
}

TEST(Oklab, PublishedValuesAndRoundTrip) {
  struct Case {
    LinearRgb rgb;
    Oklab lab;
  } cases[] = {
      {{1, 0, 0}, {0.628f, 0.225f, 0.126f}},
      {{0, 1, 0}, {0.866f, -0.234f, 0.179f}},
      {{0, 0, 1}, {0.452f, -0.032f, -0.312f}},
      {{1, 1, 1}, {1.0f, 0.0f, 0.0f}},
      {{0, 0, 0}, {0.0f, 0.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    const Oklab lab = linear_srgb_to_oklab(c.rgb);
    EXPECT_NEAR(lab.L, c.lab.L, 0.001);
    EXPECT_NEAR(lab.a, c.lab.a, 0.001);
    EXPECT_NEAR(lab.b, c.lab.b, 0.001);
    const LinearRgb back = oklab_to_linear_srgb(lab);
    EXPECT_NEAR(back.r, c.rgb.r, 0.001);
    EXPECT_NEAR(back.g, c.rgb.g, 0.001);
    EXPECT_NEAR(back.b, c.rgb.b, 0.001);
  }
  const auto table = srgb_to_linear_table();
  EXPECT_EQ(table[0], 0.0f);
  EXPECT_FLOAT_EQ(table[255], 1.0f);
  EXPECT_NEAR(table[128], 0.2158605, 1e-6);
  EXPECT_NEAR(table[10], 10 / 255.0 / 12.92, 1e-7);
}

TEST(Oklab, GamutFitKeepsLightnessAndHue) {
  const LinearRgb fitted = oklab_to_linear_srgb(0.6f, 0.4f, 0.0f);
  for (float v : {fitted.r, fitted.g, fitted.b}) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  const Oklab back = linear_srgb_to_oklab(fitted);
  EXPECT_NEAR(back.L, 0.6f, 0.002);
  EXPECT_NEAR(hue_degrees(back.a, back.b), 0.0f, 1.0);
  EXPECT_LT(chroma(back.a, back.b), 0.4f);
  EXPECT_GT(chroma(back.a, back.b), 0.1f);
  // Lightness alone out of range: the clamp of its grey.
  const LinearRgb over = oklab_to_linear_srgb(1.5f, 0.0f, 0.0f);
  EXPECT_EQ(over, (LinearRgb{1, 1, 1}));
}

TEST(Oklab, RelativeChromaAndColourfulness) {
  EXPECT_EQ(relative_chroma(0.5f, 0, 0), 0.0f);
  EXPECT_EQ(colourfulness(0.5f, 0, 0), 0.0f);
  // Near white nothing fits, whatever the colour's own chroma.
  EXPECT_EQ(relative_chroma(1.0f, 0.1f, 0.1f), 0.0f);
  // sRGB red sits on the gamut's edge (the bilinear table runs a little short near the cusp).
  EXPECT_NEAR(relative_chroma(0.628f, 0.225f, 0.126f), 1.0f, 0.06);
  EXPECT_NEAR(colourfulness(0.628f, 0.225f, 0.126f), 1.0f, 0.06);
  // Dark colours count as less colourful.
  EXPECT_EQ(colourfulness(0.18f, 0.05f, 0.0f), 0.0f);
  // 359 degrees lies between the 355 and 360 degree columns.
  const int row = 30;
  const float L = 0.02f * row;
  EXPECT_NEAR(max_chroma_at(L, 359.0f), 0.2f * max_chroma_entry(row, 71) + 0.8f * max_chroma_entry(row, 72), 1e-5);
  EXPECT_NEAR(max_chroma_entry(row, 72), max_chroma_entry(row, 0), 1e-4);
}

TEST(Oklab, DisplayColourByKind) {
  // A pure grey goes the bluish way at chroma 0.015.
  const Oklab grey = linear_srgb_to_oklab(display_colour(Swatch{0.5f, 0, 0, 1, SwatchKind::Grey}));
  EXPECT_NEAR(grey.L, 0.72f, 0.002);
  EXPECT_NEAR(grey.a, -0.3f * 0.015f, 0.001);
  EXPECT_NEAR(grey.b, -0.95f * 0.015f, 0.001);
  for (float L : {0.05f, 0.3f, 0.9f}) {
    const Oklab dark = linear_srgb_to_oklab(display_colour(Swatch{L, 0.02f, 0.01f, 1, SwatchKind::Dark}));
    EXPECT_NEAR(dark.L, 0.47f, 0.002) << L;
  }
  const Oklab light = linear_srgb_to_oklab(display_colour(Swatch{0.85f, 0.0f, 0.02f, 1, SwatchKind::Light}));
  EXPECT_NEAR(light.L, 0.91f, 0.002);
  // A vivid red moves towards its hue's cusp and stays vivid.
  const Oklab red = linear_srgb_to_oklab(display_colour(Swatch{0.628f, 0.225f, 0.126f, 1, SwatchKind::Colour}));
  EXPECT_GE(red.L, 0.5f - 0.002f);
  EXPECT_LE(red.L, 0.8f + 0.002f);
  EXPECT_NEAR(hue_degrees(red.a, red.b), hue_degrees(0.225f, 0.126f), 1.0);
  EXPECT_GT(chroma(red.a, red.b), 0.15f);
}

TEST(Palette, RefusesUnusableInput) {
  Picture red(1, 1, {255, 0, 0, 255});
  EXPECT_FALSE(cover_palette(0, 1, red.px));
  EXPECT_FALSE(cover_palette(1, 0, red.px));
  Picture clear(8, 8, {255, 0, 0, 127});
  EXPECT_FALSE(cover_palette(8, 8, clear.px));
  Picture ok(8, 8, {255, 0, 0, 255});
  std::vector<std::uint8_t> short_by_one(ok.px.begin(), ok.px.end() - 1);
  EXPECT_FALSE(cover_palette(8, 8, short_by_one));
  // Overflowing sizes never pass the length check.
  EXPECT_FALSE(cover_palette(std::uint64_t{1} << 62, 8, ok.px));
  std::vector<std::uint8_t> longer = ok.px;
  longer.resize(longer.size() + 100, 0);
  EXPECT_TRUE(cover_palette(8, 8, longer));
}

TEST(Palette, OnePixelAndOneFlatColour) {
  for (std::uint64_t side : {1, 300}) {
    Picture red(side, side, {255, 0, 0, 255});
    auto p = cover_palette(side, side, red.px);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->swatches.size(), 1u) << side;
    EXPECT_EQ(p->swatches[0].kind, SwatchKind::Colour);
    EXPECT_EQ(p->swatches[0].share, 1.0f);
    EXPECT_NEAR(p->swatches[0].L, 0.628f, 0.001);
    ASSERT_EQ(p->picked.size(), 1u);
    EXPECT_EQ(p->picked[0], p->swatches[0]);
    EXPECT_FALSE(p->dark);
  }
}

TEST(Palette, BlackAndWhiteHalves) {
  Picture pic(192, 192, {0, 0, 0, 255});
  pic.paint(96, 0, 192, 192, {255, 255, 255, 255});
  auto p = cover_palette(192, 192, pic.px);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->swatches.size(), 2u);
  EXPECT_EQ(p->swatches[0].kind, SwatchKind::Dark);
  EXPECT_EQ(p->swatches[1].kind, SwatchKind::Light);
  EXPECT_EQ(p->swatches[0].share, 0.5f);
  EXPECT_EQ(p->swatches[1].share, 0.5f);
  ASSERT_EQ(p->picked.size(), 2u);
  EXPECT_EQ(p->picked[0].kind, SwatchKind::Light);
  EXPECT_EQ(p->picked[1].kind, SwatchKind::Dark);
  ASSERT_TRUE(p->dark);
  EXPECT_EQ(*p->dark, p->swatches[0]);
}

TEST(Palette, BorderBlendsAreNeverPicked) {
  Picture pic(192, 192, {255, 0, 0, 255});
  pic.paint(96, 0, 192, 192, {0, 0, 255, 255});
  // The linear-light midpoint of red and blue along 40 cells of the border.
  pic.paint(96, 0, 98, 80, {188, 0, 188, 255});
  auto p = cover_palette(192, 192, pic.px);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->swatches.size(), 3u);
  const Swatch blend = p->swatches[2];
  EXPECT_LT(blend.share, 0.01f);
  for (const auto& s : p->picked) EXPECT_NE(s, blend);
  EXPECT_EQ(p->picked.size(), 2u);
}

TEST(Palette, SmallColoursAndSeparation) {
  // A grey field with four small vivid patches of different hues (each
  // about 0.4 % of the picture).
  Picture pic(192, 192, {128, 128, 128, 255});
  const Rgba patches[] = {{255, 0, 0, 255}, {0, 200, 0, 255}, {0, 0, 255, 255}, {255, 220, 0, 255}};
  for (int i = 0; i < 4; ++i) pic.paint(20 + 40 * i, 20, 32 + 40 * i, 32, patches[i]);
  auto p = cover_palette(192, 192, pic.px);
  ASSERT_TRUE(p);
  int small_colours = 0;
  for (const auto& s : p->picked) small_colours += s.kind == SwatchKind::Colour && s.share < 0.01f;
  EXPECT_EQ(small_colours, 2);
  for (std::size_t i = 0; i < p->picked.size(); ++i) {
    for (std::size_t j = i + 1; j < p->picked.size(); ++j) {
      EXPECT_GE(lab_distance(linear_srgb_to_oklab(display_colour(p->picked[i])),
                             linear_srgb_to_oklab(display_colour(p->picked[j]))),
                0.1f);
    }
  }
}

TEST(Palette, ManyColoursStayWithinTheLimits) {
  Picture pic(400, 300, {0, 0, 0, 255});
  for (std::uint64_t y = 0; y < 300; ++y) {
    for (std::uint64_t x = 0; x < 400; ++x) {
      pic.paint(x, y, x + 1, y + 1,
                {static_cast<std::uint8_t>(x * 255 / 400), static_cast<std::uint8_t>(y * 255 / 300),
                 static_cast<std::uint8_t>((x + y) % 256), 255});
    }
  }
  auto p = cover_palette(400, 300, pic.px);
  ASSERT_TRUE(p);
  EXPECT_LE(p->swatches.size(), 16u);
  EXPECT_GE(p->picked.size(), 1u);
  EXPECT_LE(p->picked.size(), 5u);
  float total = 0;
  for (std::size_t i = 0; i < p->swatches.size(); ++i) {
    total += p->swatches[i].share;
    if (i > 0) {
      EXPECT_GE(p->swatches[i - 1].share, p->swatches[i].share);
    }
  }
  EXPECT_NEAR(total, 1.0f, 1e-4);
}

Oklab lab_of(const LinearRgb& c) { return linear_srgb_to_oklab(c); }

TEST(CoverColours, VariantsOfASingleColour) {
  const Swatch red{0.628f, 0.225f, 0.126f, 1, SwatchKind::Colour};
  Palette p{{red}, {red}, std::nullopt};
  ASSERT_EQ(display_order(p), std::vector<Swatch>{red});
  const auto colours = cover_colours(p);
  EXPECT_EQ(colours[0], display_colour(red));
  const float L0 = lab_of(colours[0]).L;
  const float expected[] = {L0, std::clamp(L0 + 0.14f, 0.45f, 0.92f), std::clamp(L0 - 0.16f, 0.45f, 0.92f),
                            std::clamp(L0 + 0.14f, 0.45f, 0.92f), std::clamp(L0 - 0.16f, 0.45f, 0.92f)};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(lab_of(colours[i]).L, expected[i], 0.003) << i;
    EXPECT_NEAR(hue_degrees(lab_of(colours[i]).a, lab_of(colours[i]).b), hue_degrees(red.a, red.b), 2.0) << i;
  }
}

TEST(CoverColours, AllBlackCover) {
  const Swatch black{0.0f, 0.0f, 0.0f, 1, SwatchKind::Dark};
  Palette p{{black}, {black}, black};
  ASSERT_EQ(display_order(p).size(), 1u);
  const auto colours = cover_colours(p);
  const float expected[] = {0.47f, 0.61f, 0.45f, 0.61f, 0.45f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(lab_of(colours[i]).L, expected[i], 0.003) << i;
}

TEST(DisplayOrder, LeadFieldColourAndDarkDrops) {
  const Swatch dull{0.6f, 0.02f, 0.01f, 0.3f, SwatchKind::Colour};
  const Swatch vivid{0.628f, 0.225f, 0.126f, 0.1f, SwatchKind::Colour};
  const Swatch grey{0.6f, 0.0f, 0.0f, 0.4f, SwatchKind::Grey};
  const Swatch dark{0.1f, 0.0f, 0.0f, 0.2f, SwatchKind::Dark};
  const Swatch blue{0.452f, -0.032f, -0.312f, 0.05f, SwatchKind::Colour};
  const Swatch green{0.866f, -0.234f, 0.179f, 0.05f, SwatchKind::Colour};
  const Swatch light{0.95f, 0.0f, 0.01f, 0.05f, SwatchKind::Light};
  struct Case {
    const char* name;
    Palette palette;
    std::vector<Swatch> order;
  } cases[] = {
      // The vivid one leads; the grey field (never picked) comes second.
      {"lead and field", {{dull, vivid, dark}, {grey, dull, dark, vivid}, dark}, {vivid, grey, dull}},
      // Five entries already: the last one drops out for the field colour.
      {"five and a field", {{vivid, blue, green, light, dull}, {grey, dull, vivid}, std::nullopt},
       {vivid, grey, blue, green, light}},
      // The field colour already second stays there.
      {"field already second", {{vivid, grey}, {grey, vivid}, std::nullopt}, {vivid, grey}},
      // The field colour equal to the first entry: nothing moves.
      {"field first", {{grey, dull}, {grey, dull}, std::nullopt}, {grey, dull}},
      // A dark first entry stays; dark ones after it go.
      {"dark first", {{dark, light, dark}, {dark}, dark}, {dark, light}},
  };
  for (const auto& c : cases) EXPECT_EQ(display_order(c.palette), c.order) << c.name;
}

}  // namespace
}  // namespace tolvar::engine::library

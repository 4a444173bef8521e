#include "meta/covers/image_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/testing/temp_dir.h"
#include "meta/testing/audio_fixtures.h"

namespace tolvar::meta::covers {
namespace {

using testing::run;
using testing::slurp;
using testing::spit;

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_be16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v & 0xFF);
}

void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// Pictures made once by ImageMagick for every test of this file.
class ImageCodecTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tolvar::testing::TempDir();
    const auto& d = dir_->path();
    const std::string solid = "xc:'rgb(200,100,50)'";
    for (const char* ext : {"jpg", "png", "webp"}) {
      ASSERT_TRUE(run("convert -size 64x48 " + solid + " -quality 95 " + (d / (std::string("solid.") + ext)).string()))
          << ext;
    }
    ASSERT_TRUE(run("convert -size 40x30 gradient:white-black -colorspace sRGB -type TrueColor " + (d / "gradient.jpg").string()));
    ASSERT_TRUE(run("convert -size 16x16 xc:'rgba(10,20,30,0.5)' PNG32:" + (d / "alpha.png").string()));
    ASSERT_TRUE(run("convert -size 32x32 xc:'rgb(220,30,30)' -colorspace CMYK -quality 95 " + (d / "cmyk.jpg").string()));
    ASSERT_TRUE(run("convert -size 3000x3000 plasma:fractal -seed 3 -quality 90 " + (d / "big.jpg").string()));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string bytes(const std::string& name) { return slurp(dir_->path() / name); }

  static tolvar::testing::TempDir* dir_;
};
tolvar::testing::TempDir* ImageCodecTest::dir_ = nullptr;

TEST_F(ImageCodecTest, DecodesEachFormatToItsColours) {
  struct Case {
    const char* file;
    int tolerance;
  } cases[] = {{"solid.jpg", 4}, {"solid.png", 0}, {"solid.webp", 6}};
  for (const auto& c : cases) {
    const std::string b = bytes(c.file);
    auto size = read_image_size(byte_span(b));
    ASSERT_TRUE(size) << c.file << ": " << size.error().chain();
    EXPECT_EQ(size->width, 64u);
    EXPECT_EQ(size->height, 48u);
    auto px = decode_image(byte_span(b));
    ASSERT_TRUE(px) << c.file << ": " << px.error().chain();
    ASSERT_EQ(px->width, 64u);
    ASSERT_EQ(px->height, 48u);
    ASSERT_EQ(px->rgba.size(), 64u * 48 * 4);
    const std::size_t mid = (24 * 64 + 32) * 4;
    EXPECT_NEAR(px->rgba[mid], 200, c.tolerance) << c.file;
    EXPECT_NEAR(px->rgba[mid + 1], 100, c.tolerance) << c.file;
    EXPECT_NEAR(px->rgba[mid + 2], 50, c.tolerance) << c.file;
    EXPECT_EQ(px->rgba[mid + 3], 255) << c.file;
  }
  auto alpha = decode_image(byte_span(bytes("alpha.png")));
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->rgba[0], 10);
  EXPECT_EQ(alpha->rgba[1], 20);
  EXPECT_EQ(alpha->rgba[2], 30);
  EXPECT_NEAR(alpha->rgba[3], 128, 1);
}

TEST_F(ImageCodecTest, CmykJpegComesOutAsRgb) {
  auto px = decode_image(byte_span(bytes("cmyk.jpg")));
  ASSERT_TRUE(px) << px.error().chain();
  const std::size_t mid = (16 * 32 + 16) * 4;
  EXPECT_NEAR(px->rgba[mid], 220, 12);
  EXPECT_NEAR(px->rgba[mid + 1], 30, 12);
  EXPECT_NEAR(px->rgba[mid + 2], 30, 12);
  EXPECT_EQ(px->rgba[mid + 3], 255);
}

TEST_F(ImageCodecTest, BadBytesAreErrorsNeverCrashes) {
  struct Case {
    std::string name;
    std::string bytes;
    bool must_fail;
    std::optional<ImageError> kind;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", "", true, ImageError::Unknown});
  cases.push_back({"text", "hello, this is not a picture at all", true, ImageError::Unknown});
  for (const char* f : {"solid.jpg", "solid.png", "solid.webp"}) {
    const std::string b = bytes(f);
    const bool is_jpeg = std::string(f).ends_with("jpg");
    const bool is_png = std::string(f).ends_with("png");
    // A cut JPEG decodes with a warning (the rest grey); PNG and WebP fail.
    cases.push_back({std::string(f) + " cut in half", b.substr(0, b.size() / 2), !is_jpeg, std::nullopt});
    cases.push_back({std::string(f) + " header only", b.substr(0, 20), true, std::nullopt});
    std::string flipped = b;
    for (std::size_t i = flipped.size() / 3; i < flipped.size() * 2 / 3; ++i) flipped[i] = static_cast<char>(~flipped[i]);
    // Only PNG checks its data (CRCs); flipped JPEG or WebP data may decode.
    cases.push_back({std::string(f) + " flipped", flipped, is_png, std::nullopt});
  }
  // 20000 × 20000 in the header: refused before anything is allocated.
  {
    std::string jpeg = bytes("solid.jpg");
    const auto sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    put_be16(jpeg, sof + 5, 20000);
    put_be16(jpeg, sof + 7, 20000);
    cases.push_back({"jpeg 20000x20000", jpeg, true, ImageError::TooLarge});
    std::string png = bytes("solid.png");
    put_be32(png, 16, 20000);
    put_be32(png, 20, 20000);
    put_be32(png, 29, crc32(std::string_view(png).substr(12, 17)));
    cases.push_back({"png 20000x20000", png, true, ImageError::TooLarge});
    std::string zero = bytes("solid.png");
    put_be32(zero, 16, 0);
    put_be32(zero, 29, crc32(std::string_view(zero).substr(12, 17)));
    cases.push_back({"png zero wide", zero, true, std::nullopt});
  }
  for (const auto& c : cases) {
    auto px = decode_image(byte_span(c.bytes));
    if (c.must_fail) {
      ASSERT_FALSE(px) << c.name;
      EXPECT_FALSE(px.error().text().empty()) << c.name;
      if (c.kind) {
        EXPECT_TRUE(px.error().is(*c.kind)) << c.name << ": " << px.error().chain();
      }
    } else if (px) {
      EXPECT_EQ(px->rgba.size(), std::size_t{px->width} * px->height * 4) << c.name;
    }
    EXPECT_EQ(decode_image_within(byte_span(c.bytes), 300).has_value(), px.has_value()) << c.name;
    auto thumb = decode_thumbnail(byte_span(c.bytes), 300);
    if (c.must_fail) {
      EXPECT_FALSE(thumb) << c.name;
    }
  }
}

TEST(ShrinkWithin, AveragesAreasAndKeepsTheAspect) {
  struct Case {
    std::uint32_t w, h, n, tw, th;
  } cases[] = {
      {2000, 1000, 1600, 1600, 800}, {100, 50, 100, 100, 50}, {80, 60, 300, 80, 60},
      {1000, 10, 96, 96, 1},         {10, 1000, 96, 1, 96},   {3, 3, 1, 1, 1},
  };
  for (const auto& c : cases) {
    Pixels p{c.w, c.h, std::vector<std::uint8_t>(std::size_t{c.w} * c.h * 4, 7)};
    Pixels s = shrink_within(std::move(p), c.n);
    EXPECT_EQ(s.width, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.th) << c.w << "x" << c.h;
    EXPECT_EQ(s.rgba.size(), std::size_t{c.tw} * c.th * 4);
    EXPECT_EQ(s.rgba[0], 7);
  }
  // 4 × 2 into 2 × 1: each target pixel is the mean of its own 2 × 2 block.
  Pixels p{4, 2, {}};
  const std::uint8_t values[8] = {0, 10, 100, 101, 20, 30, 200, 202};
  for (std::uint8_t v : values) p.rgba.insert(p.rgba.end(), {v, v, v, 255});
  Pixels s = shrink_within(std::move(p), 2);
  ASSERT_EQ(s.width, 2u);
  ASSERT_EQ(s.height, 1u);
  EXPECT_EQ(s.rgba[0], 15);   // (0 + 10 + 20 + 30) / 4
  EXPECT_EQ(s.rgba[4], 151);  // (100 + 101 + 200 + 202) / 4, rounded
  EXPECT_EQ(s.rgba[7], 255);
}

TEST_F(ImageCodecTest, ThumbnailOfALargeJpegMatchesTheWholeDecode) {
  const std::string b = bytes("big.jpg");
  auto thumb = decode_thumbnail(byte_span(b), 300);
  ASSERT_TRUE(thumb) << thumb.error().chain();
  auto exact = decode_image_within(byte_span(b), 300);
  ASSERT_TRUE(exact);
  ASSERT_EQ(thumb->width, 300u);
  ASSERT_EQ(thumb->height, 300u);
  ASSERT_EQ(exact->width, 300u);
  double diff = 0;
  for (std::size_t i = 0; i < thumb->rgba.size(); ++i) diff += std::abs(int(thumb->rgba[i]) - int(exact->rgba[i]));
  EXPECT_LT(diff / thumb->rgba.size(), 3.0);
  // A picture smaller than asked is never enlarged.
  auto small = decode_thumbnail(byte_span(bytes("gradient.jpg")), 300);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 40u);
  EXPECT_EQ(small->height, 30u);
}

TEST(ImageEncode, JpegAndPngReadBack) {
  Pixels p{5, 3, {}};
  for (int i = 0; i < 15; ++i) p.rgba.insert(p.rgba.end(), {200, 100, 50, static_cast<std::uint8_t>(i * 17)});
  auto png = encode_png_rgba(p.rgba, 5, 3);
  ASSERT_TRUE(png) << png.error().chain();
  auto back = decode_image(byte_span(*png));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rgba, p.rgba);

  auto jpeg = encode_jpeg_rgba(p.rgba, 5, 3, 85);
  ASSERT_TRUE(jpeg) << jpeg.error().chain();
  auto decoded = decode_image(byte_span(*jpeg));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 5u);
  // Alpha is dropped, not blended: the colour stays whatever the alpha was.
  EXPECT_NEAR(decoded->rgba[0], 200, 6);
  EXPECT_NEAR(decoded->rgba[1], 100, 6);

  std::vector<std::uint8_t> rgb(5 * 3 * 3, 90);
  EXPECT_TRUE(encode_jpeg_rgb(rgb, 5, 3, 85));
  EXPECT_FALSE(encode_jpeg_rgb(rgb, 5, 4, 85));  // buffer too short
  EXPECT_FALSE(encode_jpeg_rgba({}, 0, 0, 85));
  EXPECT_FALSE(encode_png_rgba(p.rgba, 5, 4));
}

}  // namespace
}  // namespace tolvar::meta::covers

#pragma once
// Pictures in and out: JPEG (libjpeg-turbo), PNG (libpng's simplified API)
// and WebP (libwebp) decoded to 8-bit RGBA, shrunk by area averaging, and
// encoded as JPEG or PNG. Picture bytes come from outside (files, tags, the
// network), so every decoder reads the header first and refuses, before it
// allocates anything, a zero side or a picture over 100 megapixels.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tolvar::meta::covers {

enum class ImageFormat { Jpeg, Png, Webp };

enum class ImageError { Unknown, TooLarge, Damaged, Encode };

// Width × height above this is refused.
inline constexpr std::uint64_t kMaxImagePixels = 100'000'000;

struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // RGBA, rows top to bottom, no padding: width × height × 4 bytes.
  std::vector<std::uint8_t> rgba;
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The format the bytes start like; none for anything else.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes);

// The width and height from the header alone (nothing is decoded).
base::Result<ImageSize> read_image_size(std::span<const std::uint8_t> bytes);

// The whole picture, at full size.
base::Result<Pixels> decode_image(std::span<const std::uint8_t> bytes);

// The picture shrunk into an n × n square (aspect kept, never enlarged) by
// area averaging over the whole decoded picture: the exact pixels, as the
// palette needs them. None when the bytes don't decode (or n is 0).
std::optional<Pixels> decode_image_within(std::span<const std::uint8_t> bytes, std::uint32_t n);

// The same square for a thumbnail: a JPEG is decoded with DCT scaling at the
// smallest factor that keeps its longer side at least n, then averaged.
// Faster by far on large photos; the pixels differ slightly from the above.
base::Result<Pixels> decode_thumbnail(std::span<const std::uint8_t> bytes, std::uint32_t n);

// Shrinks into an n × n square by area averaging: each source pixel adds to
// exactly one target pixel. A picture within the square comes back as it is.
Pixels shrink_within(Pixels picture, std::uint32_t n);

// JPEG of 8-bit RGB (3 bytes a pixel) or RGBA pixels (alpha dropped, not
// blended), 4:2:0, at `quality`.
base::Result<std::string> encode_jpeg_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                          std::uint32_t height, int quality);
base::Result<std::string> encode_jpeg_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, int quality);

// PNG of 8-bit RGBA pixels.
base::Result<std::string> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                          std::uint32_t height);

inline std::span<const std::uint8_t> byte_span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace tolvar::meta::covers

#include "meta/covers/image_codec.h"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace tolvar::meta::covers {

namespace {

using base::Error;
using base::Result;

Error image_error(ImageError kind, std::string text) { return Error(kind, std::move(text)); }

Result<void> check_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) {
    return std::unexpected(image_error(ImageError::Damaged, fmt::format("the picture is {} × {} pixels", width, height)));
  }
  if (width * height > kMaxImagePixels) {
    return std::unexpected(image_error(
        ImageError::TooLarge, fmt::format("the picture is too large ({} × {} pixels; at most 100 megapixels)", width,
                                          height)));
  }
  return {};
}

// One TurboJPEG handle for the length of one call.
class TjHandle {
 public:
  explicit TjHandle(tjhandle h) : h_(h) {}
  ~TjHandle() {
    if (h_) tjDestroy(h_);
  }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
  tjhandle get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  tjhandle h_;
};

int tj_decode_flags() {
#ifdef TJFLAG_LIMITSCANS
  // A progressive file with thousands of scans would take minutes to decode.
  return TJFLAG_LIMITSCANS;
#else
  return 0;
#endif
}

struct JpegHeader {
  int width = 0;
  int height = 0;
  int colorspace = 0;
};

Result<JpegHeader> jpeg_header(tjhandle h, std::span<const std::uint8_t> bytes) {
  JpegHeader head;
  int subsamp = 0;
  if (tjDecompressHeader3(h, bytes.data(), static_cast<unsigned long>(bytes.size()), &head.width, &head.height,
                          &subsamp, &head.colorspace) != 0) {
    return std::unexpected(
        image_error(ImageError::Damaged, fmt::format("the JPEG header can't be read: {}", tjGetErrorStr2(h))));
  }
  TRY(check_size(static_cast<std::uint64_t>(std::max(head.width, 0)), static_cast<std::uint64_t>(std::max(head.height, 0))));
  return head;
}

// Adobe writes CMYK inverted (0 is full ink), which TurboJPEG hands over as
// stored; the product of a channel with K is then the RGB value.
void cmyk_to_rgba(std::vector<std::uint8_t>& px) {
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    const unsigned k = px[i + 3];
    px[i] = static_cast<std::uint8_t>((px[i] * k + 127) / 255);
    px[i + 1] = static_cast<std::uint8_t>((px[i + 1] * k + 127) / 255);
    px[i + 2] = static_cast<std::uint8_t>((px[i + 2] * k + 127) / 255);
    px[i + 3] = 255;
  }
}

// Decodes at the given scale (num/denom of 1/1 for the whole picture).
Result<Pixels> decode_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t at_least) {
  TjHandle h(tjInitDecompress());
  if (!h) return std::unexpected(image_error(ImageError::Damaged, "the JPEG decoder couldn't start"));
  const JpegHeader head = TRY(jpeg_header(h.get(), bytes));

  int width = head.width;
  int height = head.height;
  if (at_least > 0) {
    // The smallest factor whose longer side still reaches the target.
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    const int longer = std::max(width, height);
    int best_w = width, best_h = height;
    double best = 1.0;
    for (int i = 0; factors != nullptr && i < count; ++i) {
      const tjscalingfactor f = factors[i];
      const double ratio = static_cast<double>(f.num) / f.denom;
      if (ratio > 1.0 || ratio >= best) continue;
      if (static_cast<std::uint32_t>(TJSCALED(longer, f)) < at_least) continue;
      best = ratio;
      best_w = TJSCALED(width, f);
      best_h = TJSCALED(height, f);
    }
    width = best_w;
    height = best_h;
  }

  const bool cmyk = head.colorspace == TJCS_CMYK || head.colorspace == TJCS_YCCK;
  Pixels out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  const int rc = tjDecompress2(h.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), out.rgba.data(), width,
                               0, height, cmyk ? TJPF_CMYK : TJPF_RGBA, tj_decode_flags());
  // A warning (a file cut short, a stray marker) leaves a usable picture;
  // only a fatal error means there is none.
  if (rc != 0 && tjGetErrorCode(h.get()) != TJERR_WARNING) {
    return std::unexpected(
        image_error(ImageError::Damaged, fmt::format("the JPEG can't be decoded: {}", tjGetErrorStr2(h.get()))));
  }
  if (cmyk) cmyk_to_rgba(out.rgba);
  return out;
}

Result<Pixels> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected(image_error(ImageError::Damaged, fmt::format("the PNG header can't be read: {}", why)));
  }
  if (auto ok = check_size(image.width, image.height); !ok) {
    png_image_free(&image);
    return std::unexpected(ok.error());
  }
  image.format = PNG_FORMAT_RGBA;
  Pixels out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected(image_error(ImageError::Damaged, fmt::format("the PNG can't be decoded: {}", why)));
  }
  png_image_free(&image);
  return out;
}

Result<Pixels> decode_webp(std::span<const std::uint8_t> bytes) {
  int width = 0, height = 0;
  if (WebPGetInfo(bytes.data(), bytes.size(), &width, &height) == 0) {
    return std::unexpected(image_error(ImageError::Damaged, "the WebP header can't be read"));
  }
  TRY(check_size(static_cast<std::uint64_t>(std::max(width, 0)), static_cast<std::uint64_t>(std::max(height, 0))));
  Pixels out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.rgba.data(), out.rgba.size(), width * 4) == nullptr) {
    return std::unexpected(image_error(ImageError::Damaged, "the WebP can't be decoded"));
  }
  return out;
}

Result<Pixels> decode_any(std::span<const std::uint8_t> bytes, std::uint32_t jpeg_at_least) {
  const auto format = sniff_image_format(bytes);
  if (!format) return std::unexpected(image_error(ImageError::Unknown, "not a JPEG, PNG or WebP picture"));
  switch (*format) {
    case ImageFormat::Jpeg:
      return decode_jpeg(bytes, jpeg_at_least);
    case ImageFormat::Png:
      return decode_png(bytes);
    case ImageFormat::Webp:
      return decode_webp(bytes);
  }
  return std::unexpected(image_error(ImageError::Unknown, "not a JPEG, PNG or WebP picture"));
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> b) {
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::equal(kPng, kPng + 8, b.begin())) return ImageFormat::Png;
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
    return ImageFormat::Webp;
  }
  return std::nullopt;
}

Result<ImageSize> read_image_size(std::span<const std::uint8_t> bytes) {
  const auto format = sniff_image_format(bytes);
  if (!format) return std::unexpected(image_error(ImageError::Unknown, "not a JPEG, PNG or WebP picture"));
  ImageSize size;
  switch (*format) {
    case ImageFormat::Jpeg: {
      TjHandle h(tjInitDecompress());
      if (!h) return std::unexpected(image_error(ImageError::Damaged, "the JPEG decoder couldn't start"));
      const JpegHeader head = TRY(jpeg_header(h.get(), bytes));
      return ImageSize{static_cast<std::uint32_t>(head.width), static_cast<std::uint32_t>(head.height)};
    }
    case ImageFormat::Png: {
      png_image image;
      std::memset(&image, 0, sizeof image);
      image.version = PNG_IMAGE_VERSION;
      const bool ok = png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) != 0;
      size = {image.width, image.height};
      png_image_free(&image);
      if (!ok) return std::unexpected(image_error(ImageError::Damaged, "the PNG header can't be read"));
      break;
    }
    case ImageFormat::Webp: {
      int w = 0, h = 0;
      if (WebPGetInfo(bytes.data(), bytes.size(), &w, &h) == 0) {
        return std::unexpected(image_error(ImageError::Damaged, "the WebP header can't be read"));
      }
      size = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
      break;
    }
  }
  TRY(check_size(size.width, size.height));
  return size;
}

Result<Pixels> decode_image(std::span<const std::uint8_t> bytes) { return decode_any(bytes, 0); }

std::optional<Pixels> decode_image_within(std::span<const std::uint8_t> bytes, std::uint32_t n) {
  if (n == 0) return std::nullopt;
  auto decoded = decode_any(bytes, 0);
  if (!decoded) return std::nullopt;
  return shrink_within(std::move(*decoded), n);
}

Result<Pixels> decode_thumbnail(std::span<const std::uint8_t> bytes, std::uint32_t n) {
  if (n == 0) return std::unexpected(image_error(ImageError::Encode, "a thumbnail of 0 pixels"));
  return shrink_within(TRY(decode_any(bytes, n)), n);
}

Pixels shrink_within(Pixels picture, std::uint32_t n) {
  const std::uint64_t w = picture.width, h = picture.height;
  const std::uint64_t longer = std::max(w, h);
  if (n == 0 || longer <= n || picture.rgba.size() < w * h * 4) return picture;
  std::uint64_t tw, th;
  if (w >= h) {
    tw = n;
    th = std::max<std::uint64_t>(1, (h * n + w / 2) / w);
  } else {
    th = n;
    tw = std::max<std::uint64_t>(1, (w * n + h / 2) / h);
  }
  // Each source column and row falls into exactly one target column and row.
  std::vector<std::uint32_t> col_of(w);
  std::vector<std::uint32_t> col_count(tw, 0);
  for (std::uint64_t x = 0; x < w; ++x) {
    col_of[x] = static_cast<std::uint32_t>(x * tw / w);
    ++col_count[col_of[x]];
  }
  Pixels out;
  out.width = static_cast<std::uint32_t>(tw);
  out.height = static_cast<std::uint32_t>(th);
  out.rgba.resize(tw * th * 4);
  std::vector<std::uint64_t> sums(tw * 4, 0);
  std::uint64_t rows_in = 0;
  std::uint64_t ty = 0;
  auto flush = [&] {
    std::uint8_t* dst = out.rgba.data() + ty * tw * 4;
    for (std::uint64_t tx = 0; tx < tw; ++tx) {
      const std::uint64_t count = col_count[tx] * rows_in;
      for (int c = 0; c < 4; ++c) {
        std::uint64_t& s = sums[tx * 4 + c];
        dst[tx * 4 + c] = count ? static_cast<std::uint8_t>((s + count / 2) / count) : 0;
        s = 0;
      }
    }
    rows_in = 0;
  };
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::uint64_t row_target = y * th / h;
    if (row_target != ty) {
      flush();
      ty = row_target;
    }
    const std::uint8_t* src = picture.rgba.data() + y * w * 4;
    for (std::uint64_t x = 0; x < w; ++x) {
      std::uint64_t* s = &sums[col_of[x] * 4];
      s[0] += src[0];
      s[1] += src[1];
      s[2] += src[2];
      s[3] += src[3];
      src += 4;
    }
    ++rows_in;
  }
  flush();
  return out;
}

namespace {

Result<std::string> encode_jpeg(std::span<const std::uint8_t> px, std::uint32_t width, std::uint32_t height,
                                int quality, int format, std::size_t bytes_per_pixel) {
  if (width == 0 || height == 0 || width > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4) ||
      height > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4)) {
    return std::unexpected(image_error(ImageError::Encode, "a JPEG needs a picture of at least one pixel"));
  }
  if (px.size() / bytes_per_pixel / width < height) {
    return std::unexpected(image_error(ImageError::Encode, "the pixel buffer is shorter than the picture"));
  }
  TjHandle h(tjInitCompress());
  if (!h) return std::unexpected(image_error(ImageError::Encode, "the JPEG encoder couldn't start"));
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(h.get(), px.data(), static_cast<int>(width), 0, static_cast<int>(height), format, &buf,
                             &size, TJSAMP_420, quality, 0);
  if (rc != 0) {
    if (buf) tjFree(buf);
    return std::unexpected(
        image_error(ImageError::Encode, fmt::format("the JPEG can't be written: {}", tjGetErrorStr2(h.get()))));
  }
  std::string out(reinterpret_cast<const char*>(buf), size);
  tjFree(buf);
  return out;
}

}  // namespace

Result<std::string> encode_jpeg_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                    int quality) {
  return encode_jpeg(rgb, width, height, quality, TJPF_RGB, 3);
}

Result<std::string> encode_jpeg_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                     int quality) {
  return encode_jpeg(rgba, width, height, quality, TJPF_RGBA, 4);
}

Result<std::string> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) {
    return std::unexpected(image_error(ImageError::Encode, "a PNG needs a picture of at least one pixel"));
  }
  if (rgba.size() / 4 / width < height) {
    return std::unexpected(image_error(ImageError::Encode, "the pixel buffer is shorter than the picture"));
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr) == 0) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected(image_error(ImageError::Encode, fmt::format("the PNG can't be written: {}", why)));
  }
  std::string out(size, '\0');
  if (png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr) == 0) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected(image_error(ImageError::Encode, fmt::format("the PNG can't be written: {}", why)));
  }
  out.resize(size);
  return out;
}

}  // namespace tolvar::meta::covers

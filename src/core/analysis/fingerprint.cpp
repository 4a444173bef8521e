#include "core/analysis/fingerprint.h"

#include <chromaprint.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace tolvar::core::analysis {

using base::Result;

namespace {

constexpr int kAlgorithm = 1;
constexpr std::uint32_t kSecondsHeard = 120;
// The rate the fingerprinter works at inside. Handing it samples at this rate
// spares it its own, slower resampling, as the reference tool does too.
constexpr int kFingerprintRate = 11025;
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64_url(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
  }
  return out;
}

// Strict unpadded URL-safe base64: a lone final character, or leftover bits
// that are not zero, make the text invalid.
std::optional<std::vector<std::uint8_t>> unbase64_url(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return std::nullopt;
  return out;
}

// Packs values of a fixed bit width, lowest bit first.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void put(std::uint32_t value, int width) {
    acc_ |= value << used_;
    used_ += width;
    while (used_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(acc_ & 0xff));
      acc_ >>= 8;
      used_ -= 8;
    }
  }
  void flush() {
    if (used_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ & 0xff));
    acc_ = 0;
    used_ = 0;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint32_t acc_ = 0;
  int used_ = 0;
};

class BitReader {
 public:
  BitReader(std::span<const std::uint8_t> bytes, std::size_t byte_pos) : bytes_(bytes), bit_(byte_pos * 8) {}
  std::optional<std::uint32_t> get(int width) {
    if (bit_ + static_cast<std::size_t>(width) > bytes_.size() * 8) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i, ++bit_) {
      v |= static_cast<std::uint32_t>((bytes_[bit_ / 8] >> (bit_ % 8)) & 1u) << i;
    }
    return v;
  }
  std::size_t next_byte() const { return (bit_ + 7) / 8; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t bit_;
};

std::int16_t to_pcm16(float x) {
  // A NaN would pass the clamp and make the conversion undefined.
  if (std::isnan(x)) return 0;
  const double c = std::clamp(static_cast<double>(x), -1.0, 1.0) * 32767.0;
  // Half away from zero: c holds at most 39 significant bits, so adding a
  // half is exact and truncation finishes the rounding.
  return static_cast<std::int16_t>(c + (c < 0.0 ? -0.5 : 0.5));
}

// `samples` at `rate` converted to 16 bits as the fingerprinter takes them,
// then to kFingerprintRate by libswresample's band-limited resampler
// (delay-compensated, flushed at the end): what the fingerprinter would have
// done itself from the song's rate, only faster.
Result<std::vector<std::int16_t>> pcm16_at_fingerprint_rate(std::span<const float> samples, std::uint32_t rate) {
  SwrContext* raw = nullptr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_S16, kFingerprintRate, &mono, AV_SAMPLE_FMT_S16,
                          static_cast<int>(rate), 0, nullptr) < 0) {
    return base::fail("the fingerprint's resampler could not be created");
  }
  std::unique_ptr<SwrContext, void (*)(SwrContext*)> swr(raw, [](SwrContext* s) { swr_free(&s); });
  if (swr_init(swr.get()) < 0) return base::fail(fmt::format("the fingerprint's resampler refused {} Hz", rate));

  constexpr std::size_t kChunk = 1 << 16;
  std::vector<std::int16_t> chunk;
  std::vector<std::int16_t> out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(samples.size()) * kFingerprintRate / rate) + 1024);
  for (std::size_t at = 0;; at += kChunk) {
    const std::size_t n = at < samples.size() ? std::min(kChunk, samples.size() - at) : 0;
    chunk.resize(n);
    for (std::size_t i = 0; i < n; ++i) chunk[i] = to_pcm16(samples[at + i]);
    const int room = swr_get_out_samples(swr.get(), static_cast<int>(n));
    if (room < 0) return base::fail("the fingerprint's resampler failed");
    const std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(room));
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + base);
    const auto* src = reinterpret_cast<const std::uint8_t*>(chunk.data());
    // No input left: the resampler hands out what it still holds.
    const int got = swr_convert(swr.get(), &dst, room, n > 0 ? &src : nullptr, static_cast<int>(n));
    if (got < 0) return base::fail("the fingerprint's resampler failed");
    out.resize(base + static_cast<std::size_t>(got));
    if (n == 0) break;
  }
  return out;
}

}  // namespace

std::string encode_fingerprint(std::span<const std::uint32_t> items) {
  std::vector<std::uint8_t> bytes;
  const auto count = static_cast<std::uint32_t>(items.size());
  bytes.push_back(kAlgorithm);
  bytes.push_back(static_cast<std::uint8_t>((count >> 16) & 0xff));
  bytes.push_back(static_cast<std::uint8_t>((count >> 8) & 0xff));
  bytes.push_back(static_cast<std::uint8_t>(count & 0xff));

  std::vector<std::uint32_t> exceptions;
  BitWriter normal(bytes);
  std::uint32_t previous = 0;
  for (std::uint32_t item : items) {
    std::uint32_t bits = item ^ previous;
    previous = item;
    int last = 0;
    while (bits != 0) {
      const int position = std::countr_zero(bits) + 1;
      bits &= bits - 1;
      const auto diff = static_cast<std::uint32_t>(position - last);
      last = position;
      if (diff >= 7) {
        normal.put(7, 3);
        exceptions.push_back(diff - 7);
      } else {
        normal.put(diff, 3);
      }
    }
    normal.put(0, 3);
  }
  normal.flush();
  BitWriter exceptional(bytes);
  for (std::uint32_t e : exceptions) exceptional.put(e, 5);
  exceptional.flush();
  return base64_url(bytes);
}

std::optional<std::vector<std::uint32_t>> decode_fingerprint(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);

  const auto bytes = unbase64_url(text);
  if (!bytes || bytes->size() < 4) return std::nullopt;
  const std::size_t count = (std::size_t{(*bytes)[1]} << 16) | (std::size_t{(*bytes)[2]} << 8) | (*bytes)[3];

  // Every item ends with a 0, so a valid text has at least one 3-bit value per item.
  if (count > (bytes->size() - 4) * 8 / 3) return std::nullopt;
  std::vector<std::uint8_t> normal;
  normal.reserve(count * 2);
  BitReader reader(*bytes, 4);
  std::size_t ended = 0;
  while (ended < count) {
    const auto v = reader.get(3);
    if (!v) return std::nullopt;
    normal.push_back(static_cast<std::uint8_t>(*v));
    if (*v == 0) ++ended;
  }

  BitReader exceptions(*bytes, reader.next_byte());
  std::vector<std::uint32_t> items;
  items.reserve(count);
  std::uint32_t previous = 0;
  std::uint32_t bits = 0;
  std::uint32_t position = 0;
  for (std::uint8_t v : normal) {
    if (v == 0) {
      previous ^= bits;
      items.push_back(previous);
      bits = 0;
      position = 0;
      continue;
    }
    if (v == 7) {
      const auto extra = exceptions.get(5);
      if (!extra) return std::nullopt;
      position += 7 + *extra;
    } else {
      position += v;
    }
    if (position > 32) return std::nullopt;
    bits |= 1u << (position - 1);
  }
  return items;
}

std::optional<float> fingerprints_match(std::string_view a, std::string_view b) {
  const auto x = decode_fingerprint(a);
  const auto y = decode_fingerprint(b);
  if (!x || !y) return std::nullopt;
  std::optional<float> best;
  for (int s = -12; s <= 12; ++s) {
    const std::size_t ia = static_cast<std::size_t>(std::max(s, 0));
    const std::size_t ib = static_cast<std::size_t>(std::max(-s, 0));
    if (ia >= x->size() || ib >= y->size()) continue;
    const std::size_t overlap = std::min(x->size() - ia, y->size() - ib);
    if (overlap < 50) continue;
    std::uint64_t differing = 0;
    for (std::size_t k = 0; k < overlap; ++k) differing += std::popcount((*x)[ia + k] ^ (*y)[ib + k]);
    const float similarity =
        static_cast<float>(1.0 - static_cast<double>(differing) / (32.0 * static_cast<double>(overlap)));
    if (!best || similarity > *best) best = similarity;
  }
  return best;
}

Result<Fingerprint> fingerprint_file(const DecodedAudio& audio) {
  std::unique_ptr<ChromaprintContext, decltype(&chromaprint_free)> ctx(
      chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT), &chromaprint_free);
  if (!ctx) return base::fail("chromaprint start: the fingerprinter could not be created");
  if (auto usable = check_sample_rate(audio.rate); !usable) {
    return base::fail(fmt::format("chromaprint start: {}", usable.error().text()));
  }

  if (audio.rate == 0 || audio.rate > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      chromaprint_start(ctx.get(), static_cast<int>(audio.rate), 1) == 0) {
    return base::fail(fmt::format("chromaprint start: a sample rate of {} Hz was refused", audio.rate));
  }

  const std::size_t heard = std::min<std::size_t>(audio.samples.size(), std::size_t{audio.rate} * kSecondsHeard);
  const std::span<const float> head(audio.samples.data(), heard);
  // The song's own rate is checked above; the samples then go in at the
  // fingerprinter's working rate.
  std::vector<std::int16_t> pcm;
  if (audio.rate != kFingerprintRate && heard > 0) {
    auto converted = pcm16_at_fingerprint_rate(head, audio.rate);
    if (!converted) return base::fail(fmt::format("chromaprint start: {}", converted.error().text()));
    pcm = std::move(*converted);
    if (chromaprint_start(ctx.get(), kFingerprintRate, 1) == 0) {
      return base::fail(fmt::format("chromaprint start: a sample rate of {} Hz was refused", kFingerprintRate));
    }
  } else {
    pcm.resize(heard);
    for (std::size_t i = 0; i < heard; ++i) pcm[i] = to_pcm16(head[i]);
  }
  // Once started, the fingerprinter has no failure worth a song's error: a
  // song too short for any item simply gives none.
  if (!pcm.empty()) (void)chromaprint_feed(ctx.get(), pcm.data(), static_cast<int>(pcm.size()));
  (void)chromaprint_finish(ctx.get());

  Fingerprint out;
  std::uint32_t* raw = nullptr;
  int size = 0;
  if (chromaprint_get_raw_fingerprint(ctx.get(), &raw, &size) != 0 && raw != nullptr) {
    out.raw.assign(raw, raw + std::max(size, 0));
  }
  if (raw != nullptr) chromaprint_dealloc(raw);
  out.encoded = encode_fingerprint(out.raw);
  out.duration_s = static_cast<double>(audio.samples.size()) / static_cast<double>(audio.rate);
  return out;
}

Result<Fingerprint> fingerprint_head(const std::filesystem::path& path) {
  return fingerprint_file(TRY(probe_audio_head(path, kSecondsHeard)));
}

}  // namespace tolvar::core::analysis

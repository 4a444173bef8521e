#include "meta/tags/audio_check.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/paths.h"
#include "core/analysis/decode.h"
#include "meta/tags/chunks.h"
#include "meta/tags/id3_bytes.h"

namespace tolvar::meta::tags {

namespace fs = std::filesystem;

namespace {

constexpr double kLengthSlack = 0.050;
constexpr std::uint64_t kBlock = 1u << 20;

struct Reader {
  ReadBytes read;
  std::uint64_t size = 0;
};

std::uint32_t be32(std::string_view b, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) | std::uint32_t{static_cast<unsigned char>(b[at + 3])};
}

// Where the stream begins after a leading ID3v2 tag, if there is one.
std::optional<std::uint64_t> after_id3v2(const Reader& in) {
  auto head = in.read(0, std::min<std::uint64_t>(in.size, 10));
  if (!head) return std::nullopt;
  if (head->size() < 10 || head->substr(0, 3) != "ID3") return 0;
  return std::uint64_t{synchsafe_at(*head, 6)} + 10 + ((static_cast<unsigned char>((*head)[5]) & 0x10) ? 10 : 0);
}

struct Range {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};
using Ranges = std::vector<Range>;

// The bytes of a list of ranges, read a block at a time.
class RangeBytes {
 public:
  RangeBytes(const Reader& in, const Ranges& ranges) : in_(in), ranges_(ranges) {}

  // Up to `n` next bytes; empty at the end, none when a read fails.
  std::optional<std::string> next(std::uint64_t n) {
    while (i_ < ranges_.size() && at_ >= ranges_[i_].to) {
      if (++i_ < ranges_.size()) at_ = ranges_[i_].from;
    }
    if (i_ >= ranges_.size()) return std::string();
    const std::uint64_t take = std::min(n, ranges_[i_].to - at_);
    auto bytes = in_.read(at_, take);
    if (!bytes || bytes->size() != take) return std::nullopt;
    at_ += take;
    return bytes;
  }

 private:
  const Reader& in_;
  const Ranges& ranges_;
  std::size_t i_ = 0;
  std::uint64_t at_ = ranges_.empty() ? 0 : ranges_.front().from;
};

std::uint64_t total(const Ranges& ranges) {
  std::uint64_t n = 0;
  for (const auto& r : ranges) n += r.to - r.from;
  return n;
}

bool same_bytes(const Reader& a, const Ranges& ra, const Reader& b, const Ranges& rb) {
  if (total(ra) != total(rb)) return false;
  RangeBytes x(a, ra), y(b, rb);
  std::string left, right;
  for (;;) {
    if (left.empty()) {
      auto more = x.next(kBlock);
      if (!more) return false;
      left = std::move(*more);
    }
    if (right.empty()) {
      auto more = y.next(kBlock);
      if (!more) return false;
      right = std::move(*more);
    }
    if (left.empty() || right.empty()) return left.empty() && right.empty();
    const std::size_t n = std::min(left.size(), right.size());
    if (left.compare(0, n, right, 0, n) != 0) return false;
    left.erase(0, n);
    right.erase(0, n);
  }
}

// The FLAC frames: everything after the last metadata block.
std::optional<std::uint64_t> flac_audio_start(const Reader& in) {
  auto at = after_id3v2(in);
  if (!at) return std::nullopt;
  auto magic = in.read(*at, 4);
  if (!magic || *magic != "fLaC") return std::nullopt;
  std::uint64_t pos = *at + 4;
  for (;;) {
    auto header = in.read(pos, 4);
    if (!header || header->size() != 4) return std::nullopt;
    const auto flags = static_cast<unsigned char>((*header)[0]);
    pos += 4 + (be32(*header, 0) & 0xFFFFFF);
    if (pos > in.size) return std::nullopt;
    if (flags & 0x80) return pos;
  }
}

// The payload of every top-level MP4 "mdat" box.
bool mp4_media(const Reader& in, Ranges& out) {
  bool found = false;
  for (std::uint64_t pos = 0; pos + 8 <= in.size;) {
    auto header = in.read(pos, 16 <= in.size - pos ? 16 : 8);
    if (!header || header->size() < 8) return false;
    std::uint64_t size = be32(*header, 0);
    std::uint64_t head = 8;
    if (size == 1) {
      if (header->size() < 16) return false;
      size = (std::uint64_t{be32(*header, 8)} << 32) | be32(*header, 12);
      head = 16;
    } else if (size == 0) {
      size = in.size - pos;
    }
    if (size < head || size > in.size - pos) return false;
    if (header->substr(4, 4) == "mdat") {
      out.push_back({pos + head, pos + size});
      found = true;
    }
    pos += size;
  }
  return found;
}

// The data of the Ogg pages past the headers (those with a granule
// position other than 0); page numbers and checksums may change with a
// longer comment header, the packets don't.
bool ogg_audio(const Reader& in, Ranges& out) {
  bool found = false;
  for (std::uint64_t pos = 0; pos < in.size;) {
    auto header = in.read(pos, std::min<std::uint64_t>(27, in.size - pos));
    if (!header || header->size() < 27 || header->substr(0, 4) != "OggS") return false;
    const auto segments = static_cast<unsigned char>((*header)[26]);
    auto table = in.read(pos + 27, segments);
    if (!table || table->size() != segments) return false;
    std::uint64_t body = 0;
    for (char c : *table) body += static_cast<unsigned char>(c);
    const std::string_view granule = std::string_view(*header).substr(6, 8);
    const std::uint64_t data = pos + 27 + segments;
    if (data + body > in.size) return false;
    if (granule != std::string_view("\0\0\0\0\0\0\0\0", 8)) {
      out.push_back({data, data + body});
      found = true;
    }
    pos = data + body;
  }
  return found;
}

// Where the file's audio bytes lie, where the format lets us find them.
std::optional<Ranges> audio_ranges(const Reader& in, AudioFormat format) {
  Ranges out;
  switch (format) {
    case AudioFormat::Mpeg: {
      auto start = after_id3v2(in);
      if (!start || *start > in.size) return std::nullopt;
      out.push_back({*start, in.size});
      break;
    }
    case AudioFormat::Flac: {
      auto start = flac_audio_start(in);
      if (!start) return std::nullopt;
      out.push_back({*start, in.size});
      break;
    }
    case AudioFormat::Wav:
    case AudioFormat::Aiff: {
      auto list = list_chunks(in.read, in.size);
      if (!list) return std::nullopt;
      const std::string_view sound = list->form == ChunkForm::Aiff ? "SSND" : "data";
      const Chunk* chunk = nullptr;
      for (const auto& c : list->chunks) {
        if (c.id == sound) chunk = &c;
      }
      if (chunk == nullptr) return std::nullopt;
      out.push_back({chunk->data_offset, chunk->data_offset + chunk->size});
      break;
    }
    case AudioFormat::Mp4:
      if (!mp4_media(in, out)) return std::nullopt;
      break;
    case AudioFormat::OggOpus:
    case AudioFormat::OggVorbis:
    case AudioFormat::Speex:
      if (!ogg_audio(in, out)) return std::nullopt;
      break;
    case AudioFormat::Aac:
    case AudioFormat::Ape:
    case AudioFormat::Musepack:
    case AudioFormat::WavPack: return std::nullopt;
  }
  return out;
}

struct OpenFile {
  std::unique_ptr<std::FILE, FileCloser> file;
  Reader in;
};

std::optional<OpenFile> open_for_reading(const fs::path& path) {
  OpenFile f{std::unique_ptr<std::FILE, FileCloser>(std::fopen(path.c_str(), "rb")), {}};
  if (!f.file) return std::nullopt;
  auto size = file_size_of(f.file.get());
  if (!size) return std::nullopt;
  f.in = Reader{read_from_file(f.file.get()), *size};
  return f;
}

bool same_audio_bytes(const fs::path& a, const fs::path& b, AudioFormat format) {
  auto fa = open_for_reading(a);
  auto fb = open_for_reading(b);
  if (!fa || !fb) return false;
  auto ra = audio_ranges(fa->in, format);
  auto rb = audio_ranges(fb->in, format);
  return ra && rb && same_bytes(fa->in, *ra, fb->in, *rb);
}

// Seconds of audio the file decodes to; none when it doesn't decode.
std::optional<double> decoded_seconds(const fs::path& path) {
  auto decoder = core::analysis::AudioDecoder::open(path);
  if (!decoder) return std::nullopt;
  double seconds = 0;
  for (;;) {
    auto block = decoder->next();
    if (!block) return std::nullopt;
    if (!*block) break;
    if ((*block)->rate > 0) seconds += static_cast<double>((*block)->frames) / (*block)->rate;
  }
  return seconds;
}

}  // namespace

base::Result<void> check_audio_kept(const fs::path& original, const fs::path& written, AudioFormat format,
                                    const fs::path& shown) {
  if (same_audio_bytes(original, written, format)) return {};
  const auto before = decoded_seconds(original);
  if (!before) return {};
  const auto after = decoded_seconds(written);
  if (after && std::abs(*after - *before) <= kLengthSlack) return {};
  return base::fail(fmt::format("{}: the audio would change while writing tags ({:.3f} s before, {:.3f} s after)",
                                base::path_text(shown), *before, after.value_or(0.0)));
}

}  // namespace tolvar::meta::tags

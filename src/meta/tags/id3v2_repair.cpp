#include "meta/tags/id3v2_repair.h"

#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>

#include <cstdint>
#include <vector>

#include "meta/tags/id3_bytes.h"
#include "meta/tags/taglib_glue.h"

namespace tolvar::meta::tags {
namespace {

bool valid_id_byte(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool valid_id_at(std::string_view body, std::uint64_t at) {
  if (at + 4 > body.size()) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!valid_id_byte(static_cast<unsigned char>(body[at + i]))) return false;
  }
  return true;
}

// Whether a frame ending at `at` is followed by what a real frame is followed
// by: the end of the body, nothing but padding, or the next frame's ID.
bool plausible_end(std::string_view body, std::uint64_t at) {
  const std::uint64_t len = body.size();
  if (at == len) return true;
  if (at > len) return false;
  bool all_zero = true;
  for (std::uint64_t i = at; i < len; ++i) {
    if (body[i] != '\0') {
      all_zero = false;
      break;
    }
  }
  return all_zero || (at + 4 <= len && valid_id_at(body, at));
}

class Fixes {
 public:
  void add(std::string_view fix) {
    for (auto f : made_) {
      if (f == fix) return;
    }
    made_.push_back(fix);
  }
  bool empty() const { return made_.empty(); }
  std::string joined() const {
    std::string out;
    for (auto f : made_) {
      if (!out.empty()) out += ", ";
      out += f;
    }
    return out;
  }

 private:
  std::vector<std::string_view> made_;
};

std::string undo_unsynchronisation(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\0' && i > 0 && static_cast<unsigned char>(body[i - 1]) == 0xFF) continue;
    out.push_back(body[i]);
  }
  return out;
}

}  // namespace

std::optional<Id3v2Repair> repair_id3v2(std::string_view tag) {
  if (tag.size() < 10) return std::nullopt;
  const int major = static_cast<unsigned char>(tag[3]);
  if (major != 3 && major != 4) return std::nullopt;
  unsigned flags = static_cast<unsigned char>(tag[5]);
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{synchsafe_at(tag, 6)} + 10, tag.size());
  std::string body(tag.substr(10, end - 10));

  if (flags & 0x80) {
    // ID3v2.4 unsynchronises frame by frame; rebuilding that is not worth it.
    if (major == 4) return std::nullopt;
    body = undo_unsynchronisation(body);
    flags &= ~0x80u;
  }

  Fixes fixes;
  if (flags & 0x40) {
    if (body.size() < 4) return std::nullopt;
    std::uint64_t ext = major == 3 ? std::uint64_t{big_endian_at(body, 0)} + 4 : std::uint64_t{synchsafe_at(body, 0)};
    body.erase(0, static_cast<std::size_t>(std::min<std::uint64_t>(ext, body.size())));
    fixes.add(kFixExtendedHeader);
    flags &= ~0xC0u;
  }

  struct Span {
    std::uint64_t start, end;
  };
  std::vector<Span> kept;
  const std::uint64_t len = body.size();
  if (len >= 10) {
    std::uint64_t start = 0;
    do {
      if (body[start] == '\0') break;  // padding
      const std::uint64_t d = start + 10;
      const std::uint64_t plain = big_endian_at(body, start + 4);
      const std::uint64_t safe = synchsafe_at(body, start + 4);
      std::uint64_t size = plain;
      if (major == 4) {
        if (safe == plain) {
          size = safe;
        } else if (d + safe <= len && plausible_end(body, d + safe)) {
          size = safe;
        } else if (d + plain > len) {
          size = safe;
        } else if (plausible_end(body, d + plain)) {
          size = plain;
          fixes.add(kFixNonSynchsafe);
        } else {
          size = safe;
        }
      }
      const std::uint64_t frame_end = d + size;
      if (frame_end > len) break;

      std::string_view id(body.data() + start, 4);
      bool unreadable = !valid_id_at(body, start);
      if (!unreadable && size > 0 && (id[0] == 'T' || id == "COMM" || id == "USLT") && body[start + 9] == '\0' &&
          static_cast<unsigned char>(body[d]) > 3) {
        unreadable = true;
      }
      if (unreadable) {
        fixes.add(kFixDroppedFrame);
      } else {
        kept.push_back({start, frame_end});
      }
      start = frame_end;
    } while (start + 10 <= len);
  }

  if (fixes.empty()) return std::nullopt;

  std::string rebuilt;
  for (const Span& f : kept) {
    const auto data_size = static_cast<std::uint32_t>(f.end - f.start - 10);
    rebuilt.append(body, f.start, 4);
    if (major == 4) {
      put_synchsafe(rebuilt, data_size);
    } else {
      put_big_endian(rebuilt, data_size);
    }
    rebuilt.append(body, f.start + 8, f.end - f.start - 8);
  }
  Id3v2Repair out;
  out.bytes = "ID3";
  out.bytes.push_back(static_cast<char>(major));
  out.bytes.push_back('\0');
  out.bytes.push_back(static_cast<char>(flags & ~0x10u));
  put_synchsafe(out.bytes, static_cast<std::uint32_t>(rebuilt.size()));
  out.bytes += rebuilt;
  out.fixes = fixes.joined();
  return out;
}

std::optional<Id3v2Tag> parse_id3v2_bytes(std::string_view tag) {
  // Four silent MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz) after the tag
  // make the bytes a file the MPEG reader accepts.
  std::string buffer(tag);
  for (int i = 0; i < 4; ++i) {
    buffer += std::string_view("\xFF\xFB\x90\x00", 4);
    buffer.append(413, '\0');
  }
  TagLib::ByteVectorStream stream(TagLib::ByteVector(buffer.data(), static_cast<unsigned>(buffer.size())));
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  if (!file.isValid() || !file.hasID3v2Tag()) return std::nullopt;
  return from_taglib(*file.ID3v2Tag());
}

std::optional<Id3v2Tag> repaired_id3v2_tag(const std::filesystem::path& path) {
  auto bytes = sniff_id3(path);
  if (!bytes) return std::nullopt;
  auto repair = repair_id3v2(*bytes);
  if (!repair) return std::nullopt;
  return parse_id3v2_bytes(repair->bytes);
}

}  // namespace tolvar::meta::tags

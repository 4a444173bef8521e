#include "meta/tags/chunks.h"

#include "base/text.h"
#include "meta/tags/id3_bytes.h"

namespace tolvar::meta::tags {
namespace {

// Text chunks are short; anything larger is damage, not a title.
constexpr std::uint64_t kMaxTextChunk = 1 << 20;
constexpr std::size_t kMaxChunks = 4096;

std::uint32_t le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(b[at])} << 8) | static_cast<unsigned char>(b[at + 1]);
}

std::string chunk_text(std::string_view b) {
  auto nul = b.find('\0');
  if (nul != std::string_view::npos) b = b.substr(0, nul);
  return base::is_valid_utf8(b) ? std::string(b) : latin1_to_utf8(b);
}

}  // namespace

std::optional<ChunkList> list_chunks(const ReadBytes& read, std::uint64_t file_size) {
  if (file_size < 12) return std::nullopt;
  auto head = read(0, 12);
  if (!head) return std::nullopt;
  ChunkList list;
  std::string_view h = *head;
  if (h.substr(0, 4) == "RIFF" && h.substr(8, 4) == "WAVE") {
    list.form = ChunkForm::Riff;
  } else if (h.substr(0, 4) == "FORM" && (h.substr(8, 4) == "AIFF" || h.substr(8, 4) == "AIFC")) {
    list.form = ChunkForm::Aiff;
  } else {
    return std::nullopt;
  }
  std::uint64_t pos = 12;
  while (pos + 8 <= file_size && list.chunks.size() < kMaxChunks) {
    auto ch = read(pos, 8);
    if (!ch) break;
    const std::uint64_t size = list.form == ChunkForm::Riff ? le32(*ch, 4) : big_endian_at(*ch, 4);
    const std::uint64_t data = pos + 8;
    if (data + size > file_size) break;
    list.chunks.push_back(Chunk{ch->substr(0, 4), data, size});
    pos = data + size + (size & 1);  // chunks are padded to even lengths
  }
  return list;
}

std::optional<std::string> id3_chunk_bytes(const ReadBytes& read, const ChunkList& list) {
  for (const Chunk& c : list.chunks) {
    if (c.id == "ID3 " || c.id == "id3 ") return read(c.data_offset, c.size);
  }
  return std::nullopt;
}

TagBlock aiff_text_items(const ReadBytes& read, const ChunkList& list) {
  TagBlock items;
  if (list.form != ChunkForm::Aiff) return items;
  for (const Chunk& c : list.chunks) {
    std::optional<FieldKind> kind;
    if (c.id == "NAME") kind = FieldKind::Title;
    else if (c.id == "AUTH") kind = FieldKind::Artist;
    else if (c.id == "(c) ") kind = FieldKind::Copyright;
    else if (c.id == "ANNO" || c.id == "COMT") kind = FieldKind::Comment;
    if (!kind || c.size > kMaxTextChunk) continue;
    auto bytes = read(c.data_offset, c.size);
    if (!bytes) continue;
    if (c.id != "COMT") {
      items.push_back(item_of_kind(*kind, TagFormat::Vorbis, chunk_text(*bytes)));
      continue;
    }
    // COMT: a count, then per comment a time stamp, a marker, a length and
    // the text, padded to an even length.
    std::string_view b = *bytes;
    if (b.size() < 2) continue;
    const std::uint32_t count = be16(b, 0);
    std::size_t at = 2;
    for (std::uint32_t i = 0; i < count && at + 8 <= b.size(); ++i) {
      const std::uint32_t len = be16(b, at + 6);
      at += 8;
      if (at + len > b.size()) break;
      items.push_back(item_of_kind(FieldKind::Comment, TagFormat::Vorbis, chunk_text(b.substr(at, len))));
      at += len + (len & 1);
    }
  }
  return items;
}

}  // namespace tolvar::meta::tags

#pragma once
// Our own walk over the chunks of RIFF (WAV) and FORM (AIFF) files: the tag
// library does not read AIFF text chunks, and an ID3v2 tag kept in a chunk is
// wanted as stored bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/tags/id3_bytes.h"
#include "meta/tags/tag_items.h"

namespace tolvar::meta::tags {

enum class ChunkForm { Riff, Aiff };

struct Chunk {
  std::string id;
  std::uint64_t data_offset = 0;
  std::uint64_t size = 0;
};

struct ChunkList {
  ChunkForm form = ChunkForm::Riff;
  std::vector<Chunk> chunks;
};

// The top-level chunks of a RIFF/WAVE or FORM/AIFF(C) file of `file_size`
// bytes; a chunk that runs past the end ends the list. None when the bytes do
// not start such a file.
std::optional<ChunkList> list_chunks(const ReadBytes& read, std::uint64_t file_size);

// The bytes of the first ID3v2 chunk ("ID3 " or "id3 "), when they read.
std::optional<std::string> id3_chunk_bytes(const ReadBytes& read, const ChunkList& list);

// The AIFF text chunks as items: NAME, AUTH, "(c) ", ANNO and the comments
// of COMT. Empty when the file has none.
TagBlock aiff_text_items(const ReadBytes& read, const ChunkList& list);

}  // namespace tolvar::meta::tags

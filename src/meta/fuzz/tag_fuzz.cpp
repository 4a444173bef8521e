// libFuzzer entry: our own ID3v2 and chunk parsers, and the tag library's
// readers of every format fed the same bytes through a memory stream. Built
// only by `make fuzz` (clang, -fsanitize=fuzzer).

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "meta/tags/chunks.h"
#include "meta/tags/id3_bytes.h"
#include "meta/tags/id3v2_repair.h"
#include "meta/tags/taglib_glue.h"
#include "meta/tags/taglib_items.h"

using namespace tolvar::meta::tags;

namespace {

void our_parsers(std::string_view bytes) {
  if (auto repair = repair_id3v2(bytes)) {
    if (auto stored = parse_stored_id3v2(repair->bytes)) (void)id3v2_items(*stored);
    if (auto tag = parse_id3v2_bytes(repair->bytes)) (void)id3v2_items(*tag);
  }
  if (auto stored = parse_stored_id3v2(bytes)) (void)id3v2_items(*stored);
  if (auto tag = parse_id3v2_bytes(bytes)) (void)id3v2_items(*tag);

  const ReadBytes read = read_from_memory(bytes);
  (void)sniff_id3_from(read, bytes.size());
  if (auto appended = appended_id3v2_bytes(read, bytes.size())) (void)parse_stored_id3v2(*appended);
  (void)read_id3v1_from(read, bytes.size());
  if (auto list = list_chunks(read, bytes.size())) {
    (void)aiff_text_items(read, *list);
    if (auto id3 = id3_chunk_bytes(read, *list)) (void)parse_stored_id3v2(*id3);
  }
}

void taglib_readers(const TagLib::ByteVector& data) {
  using TagLib::ByteVectorStream;
  auto* frames = TagLib::ID3v2::FrameFactory::instance();
  {
    ByteVectorStream s(data);
    TagLib::MPEG::File f(&s, frames, true);
    if (f.isValid()) {
      if (f.hasID3v2Tag()) (void)id3v2_items(from_taglib(*f.ID3v2Tag()));
      if (f.hasAPETag()) (void)ape_items(*f.APETag());
      if (f.hasID3v1Tag()) (void)basic_items(*f.ID3v1Tag());
      (void)f.firstFrameOffset();
    }
  }
  {
    ByteVectorStream s(data);
    TagLib::FLAC::File f(&s, frames, true);
    if (f.isValid() && f.hasXiphComment()) (void)xiph_items(*f.xiphComment());
  }
  {
    ByteVectorStream s(data);
    TagLib::Ogg::Vorbis::File f(&s, true);
    if (f.isValid()) (void)xiph_items(*f.tag());
  }
  {
    ByteVectorStream s(data);
    TagLib::Ogg::Opus::File f(&s, true);
    if (f.isValid()) (void)xiph_items(*f.tag());
  }
  {
    ByteVectorStream s(data);
    TagLib::Ogg::Speex::File f(&s, true);
    if (f.isValid()) (void)xiph_items(*f.tag());
  }
  {
    ByteVectorStream s(data);
    TagLib::MP4::File f(&s, true);
    if (f.isValid() && f.hasMP4Tag()) (void)mp4_items(*f.tag());
  }
  {
    ByteVectorStream s(data);
    TagLib::RIFF::WAV::File f(&s, true);
    if (f.isValid()) {
      if (f.hasID3v2Tag()) (void)id3v2_items(from_taglib(*f.ID3v2Tag()));
      if (f.hasInfoTag()) (void)riff_info_items(*f.InfoTag());
    }
  }
  {
    ByteVectorStream s(data);
    TagLib::RIFF::AIFF::File f(&s, true);
    if (f.isValid() && f.hasID3v2Tag()) (void)id3v2_items(from_taglib(*f.tag()));
  }
  {
    ByteVectorStream s(data);
    TagLib::APE::File f(&s, true);
    if (f.isValid() && f.hasAPETag()) (void)ape_items(*f.APETag());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  our_parsers(bytes);
  taglib_readers(TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())));
  return 0;
}

#pragma once
// The one walk over the tags of a file the tag library opened: which tags
// each format carries and in what order (the readers' order of preference).
// The readers turn what it finds into items, the writers into views with
// their pictures; both see the same tags in the same order.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "meta/tags/file_formats.h"

namespace TagLib {
class File;
class IOStream;
class Tag;
namespace ID3v1 { class Tag; }
namespace ID3v2 { class Tag; }
namespace APE { class Tag; }
namespace MP4 { class Tag; }
namespace Ogg { class XiphComment; }
namespace RIFF::Info { class Tag; }
}  // namespace TagLib

namespace tolvar::meta::tags {

// The tag library's file of the format over the stream (an ADTS stream is
// opened as MPEG); `read_length` has it read the audio properties too.
std::unique_ptr<TagLib::File> open_library_file(TagLib::IOStream* stream, FileFormat format, bool read_length);

// What to do with each tag found. A visit left empty skips that kind.
struct TagVisits {
  std::function<void(TagLib::ID3v2::Tag&)> id3v2;
  std::function<void(TagLib::APE::Tag&)> ape;
  std::function<void(TagLib::ID3v1::Tag&)> id3v1;
  // Vorbis comments (null for a FLAC file that has only pictures) with the
  // bytes of a FLAC file's picture blocks, which belong with them.
  std::function<void(TagLib::Ogg::XiphComment*, std::vector<std::string> flac_pictures)> xiph;
  std::function<void(TagLib::MP4::Tag&)> mp4;
  std::function<void(TagLib::RIFF::Info::Tag&)> riff_info;
  // An AIFF file's own text chunks, which the tag library does not read.
  std::function<void()> aiff_text;
  // The generic tag of formats with nothing more specific (ASF).
  std::function<void(TagLib::Tag&)> basic;
  // Whether a FLAC file's pictures are read for the Vorbis comments visit.
  bool flac_pictures = false;
};

// Visits the tags of `file`, opened by open_library_file for `format`.
void walk_tags(TagLib::File& file, FileFormat format, const TagVisits& visits);

}  // namespace tolvar::meta::tags

#include "meta/tags/tag_walk.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

namespace tolvar::meta::tags {

std::unique_ptr<TagLib::File> open_library_file(TagLib::IOStream* stream, FileFormat format, bool read_length) {
  const auto style = TagLib::AudioProperties::Average;
  auto* frames = TagLib::ID3v2::FrameFactory::instance();
  switch (format) {
    case FileFormat::Mpeg:
    case FileFormat::Aac: return std::make_unique<TagLib::MPEG::File>(stream, frames, read_length, style);
    case FileFormat::Flac: return std::make_unique<TagLib::FLAC::File>(stream, frames, read_length, style);
    case FileFormat::OggVorbis: return std::make_unique<TagLib::Ogg::Vorbis::File>(stream, read_length, style);
    case FileFormat::OggOpus: return std::make_unique<TagLib::Ogg::Opus::File>(stream, read_length, style);
    case FileFormat::OggSpeex: return std::make_unique<TagLib::Ogg::Speex::File>(stream, read_length, style);
    case FileFormat::OggFlac: return std::make_unique<TagLib::Ogg::FLAC::File>(stream, read_length, style);
    case FileFormat::Mp4: return std::make_unique<TagLib::MP4::File>(stream, read_length, style);
    case FileFormat::Wav: return std::make_unique<TagLib::RIFF::WAV::File>(stream, read_length, style);
    case FileFormat::Aiff: return std::make_unique<TagLib::RIFF::AIFF::File>(stream, read_length, style);
    case FileFormat::Ape: return std::make_unique<TagLib::APE::File>(stream, read_length, style);
    case FileFormat::WavPack: return std::make_unique<TagLib::WavPack::File>(stream, read_length, style);
    case FileFormat::Musepack: return std::make_unique<TagLib::MPC::File>(stream, read_length, style);
    case FileFormat::TrueAudio:
      return std::make_unique<TagLib::TrueAudio::File>(stream, frames, read_length, style);
    case FileFormat::Asf: return std::make_unique<TagLib::ASF::File>(stream, read_length, style);
  }
  return nullptr;
}

namespace {

template <class T>
void visit(const std::function<void(T&)>& f, T* tag) {
  if (f && tag != nullptr) f(*tag);
}

// The APE and ID3v1 tags at the end of an APE, WavPack or Musepack file.
template <class File>
void end_tags(File& f, const TagVisits& visits) {
  if (f.hasAPETag()) visit(visits.ape, f.APETag());
  if (f.hasID3v1Tag()) visit(visits.id3v1, f.ID3v1Tag());
}

}  // namespace

void walk_tags(TagLib::File& file, FileFormat format, const TagVisits& visits) {
  switch (format) {
    case FileFormat::Mpeg:
    case FileFormat::Aac: {
      auto& f = static_cast<TagLib::MPEG::File&>(file);
      if (f.hasID3v2Tag()) visit(visits.id3v2, f.ID3v2Tag());
      end_tags(f, visits);
      break;
    }
    case FileFormat::Flac: {
      auto& f = static_cast<TagLib::FLAC::File&>(file);
      std::vector<std::string> pictures;
      if (visits.flac_pictures) {
        for (auto* p : f.pictureList()) pictures.emplace_back(p->data().data(), p->data().size());
      }
      if (visits.xiph && (f.hasXiphComment() || !pictures.empty())) {
        visits.xiph(f.hasXiphComment() ? f.xiphComment() : nullptr, std::move(pictures));
      }
      if (f.hasID3v2Tag()) visit(visits.id3v2, f.ID3v2Tag());
      break;
    }
    case FileFormat::OggVorbis:
    case FileFormat::OggOpus:
    case FileFormat::OggSpeex:
    case FileFormat::OggFlac:
      if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file.tag()); xiph != nullptr && visits.xiph) {
        visits.xiph(xiph, {});
      }
      break;
    case FileFormat::Mp4: {
      auto& f = static_cast<TagLib::MP4::File&>(file);
      if (f.hasMP4Tag()) visit(visits.mp4, f.tag());
      break;
    }
    case FileFormat::Wav: {
      auto& f = static_cast<TagLib::RIFF::WAV::File&>(file);
      if (f.hasID3v2Tag()) visit(visits.id3v2, f.ID3v2Tag());
      if (f.hasInfoTag()) visit(visits.riff_info, f.InfoTag());
      break;
    }
    case FileFormat::Aiff: {
      auto& f = static_cast<TagLib::RIFF::AIFF::File&>(file);
      if (f.hasID3v2Tag()) visit(visits.id3v2, f.tag());
      if (visits.aiff_text) visits.aiff_text();
      break;
    }
    case FileFormat::Ape: end_tags(static_cast<TagLib::APE::File&>(file), visits); break;
    case FileFormat::WavPack: end_tags(static_cast<TagLib::WavPack::File&>(file), visits); break;
    case FileFormat::Musepack: end_tags(static_cast<TagLib::MPC::File&>(file), visits); break;
    case FileFormat::TrueAudio: {
      auto& f = static_cast<TagLib::TrueAudio::File&>(file);
      if (f.hasID3v2Tag()) visit(visits.id3v2, f.ID3v2Tag());
      if (f.hasID3v1Tag()) visit(visits.id3v1, f.ID3v1Tag());
      break;
    }
    case FileFormat::Asf:
      if (file.tag() != nullptr) visit(visits.basic, file.tag());
      break;
  }
}

}  // namespace tolvar::meta::tags

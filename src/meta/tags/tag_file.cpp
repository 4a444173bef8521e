#include "meta/tags/tag_file.h"
#include "base/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/paths.h"
#include "meta/covers/file_errors.h"
#include "meta/tags/chunks.h"
#include "meta/tags/file_formats.h"
#include "meta/tags/id3_bytes.h"
#include "meta/tags/taglib_glue.h"
#include "meta/tags/taglib_items.h"

namespace tolvar::meta::tags {

namespace fs = std::filesystem;

OpenTagFile::OpenTagFile() = default;
OpenTagFile::OpenTagFile(OpenTagFile&&) noexcept = default;
OpenTagFile& OpenTagFile::operator=(OpenTagFile&&) noexcept = default;
OpenTagFile::~OpenTagFile() { file.reset(); }

namespace {

std::string_view format_label(AudioFormat f) {
  switch (f) {
    case AudioFormat::Mpeg:
    case AudioFormat::Aac: return "MPEG";
    case AudioFormat::Aiff: return "AIFF";
    case AudioFormat::Wav: return "WAV";
    case AudioFormat::Flac: return "FLAC";
    case AudioFormat::OggOpus:
    case AudioFormat::OggVorbis:
    case AudioFormat::Speex: return "Ogg";
    case AudioFormat::Mp4: return "MP4";
    case AudioFormat::Ape: return "APE";
    case AudioFormat::Musepack: return "Musepack";
    case AudioFormat::WavPack: return "WavPack";
  }
  return "";
}

base::Error read_error(const fs::path& shown, base::Error cause) {
  return covers::file_error_ctx(cause, fmt::format("read {}", base::path_text(shown)));
}

std::unique_ptr<TagLib::File> make_file(TagLib::IOStream* stream, AudioFormat format) {
  const auto style = TagLib::AudioProperties::Average;
  auto* frames = TagLib::ID3v2::FrameFactory::instance();
  switch (format) {
    case AudioFormat::Mpeg:
    case AudioFormat::Aac: return std::make_unique<TagLib::MPEG::File>(stream, frames, false, style);
    case AudioFormat::Aiff: return std::make_unique<TagLib::RIFF::AIFF::File>(stream, false, style);
    case AudioFormat::Wav: return std::make_unique<TagLib::RIFF::WAV::File>(stream, false, style);
    case AudioFormat::Flac: return std::make_unique<TagLib::FLAC::File>(stream, frames, false, style);
    case AudioFormat::OggOpus: return std::make_unique<TagLib::Ogg::Opus::File>(stream, false, style);
    case AudioFormat::OggVorbis: return std::make_unique<TagLib::Ogg::Vorbis::File>(stream, false, style);
    case AudioFormat::Speex: return std::make_unique<TagLib::Ogg::Speex::File>(stream, false, style);
    case AudioFormat::Mp4: return std::make_unique<TagLib::MP4::File>(stream, false, style);
    case AudioFormat::Ape: return std::make_unique<TagLib::APE::File>(stream, false, style);
    case AudioFormat::Musepack: return std::make_unique<TagLib::MPC::File>(stream, false, style);
    case AudioFormat::WavPack: return std::make_unique<TagLib::WavPack::File>(stream, false, style);
  }
  return nullptr;
}

std::string bytes_of(const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); }

BlockView id3v2_view(TagLib::ID3v2::Tag& tag) {
  BlockView view{TagKind::Id3v2, tag.frameList().size(), id3v2_items(from_taglib(tag)), {}};
  for (auto* frame : tag.frameList("APIC")) {
    if (auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) view.pictures.push_back(bytes_of(apic->picture()));
  }
  return view;
}

BlockView xiph_view(TagLib::Ogg::XiphComment& xiph) {
  BlockView view{TagKind::VorbisComments, xiph.fieldCount(), xiph_items(xiph), {}};
  for (auto* picture : xiph.pictureList()) view.pictures.push_back(bytes_of(picture->data()));
  view.entries += view.pictures.size();
  return view;
}

BlockView ape_view(TagLib::APE::Tag& ape) {
  BlockView view{TagKind::Ape, ape.itemListMap().size(), ape_items(ape), {}};
  for (const auto& [key, item] : ape.itemListMap()) {
    if (item.type() != TagLib::APE::Item::Binary || !key.startsWith("COVER ART")) continue;
    const TagLib::ByteVector data = item.binaryData();
    const int nul = data.find('\0');
    view.pictures.push_back(nul < 0 ? bytes_of(data) : bytes_of(data.mid(static_cast<unsigned>(nul) + 1)));
  }
  return view;
}

BlockView v1_view(TagLib::Tag& tag) {
  TagBlock items = basic_items(tag);
  const std::size_t n = items.size();
  return BlockView{TagKind::Id3v1, n, std::move(items), {}};
}

BlockView mp4_view(TagLib::MP4::Tag& mp4) {
  BlockView view{TagKind::Mp4Ilst, 0, mp4_items(mp4), {}};
  for (const auto& [key, item] : mp4.itemMap()) {
    if (key == "covr") {
      for (const auto& art : item.toCoverArtList()) view.pictures.push_back(bytes_of(art.data()));
    } else {
      ++view.entries;
    }
  }
  view.entries += view.pictures.size();
  return view;
}

std::optional<BlockView> aiff_text_view(const fs::path& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::nullopt;
  auto size = file_size_of(f.get());
  if (!size) return std::nullopt;
  const ReadBytes read = read_from_file(f.get());
  auto list = list_chunks(read, *size);
  if (!list) return std::nullopt;
  TagBlock items = aiff_text_items(read, *list);
  if (items.empty()) return std::nullopt;
  const std::size_t n = items.size();
  return BlockView{TagKind::AiffText, n, std::move(items), {}};
}

}  // namespace

std::optional<AudioFormat> probe_format(const fs::path& path) {
  const auto format = format_for_extension(path.native());
  if (!format) return std::nullopt;
  switch (*format) {
    case FileFormat::Mpeg: return AudioFormat::Mpeg;
    case FileFormat::Aac: return AudioFormat::Aac;
    case FileFormat::Flac: return AudioFormat::Flac;
    case FileFormat::OggVorbis: return AudioFormat::OggVorbis;
    case FileFormat::OggOpus: return AudioFormat::OggOpus;
    case FileFormat::OggSpeex: return AudioFormat::Speex;
    case FileFormat::Mp4: return AudioFormat::Mp4;
    case FileFormat::Wav: return AudioFormat::Wav;
    case FileFormat::Aiff: return AudioFormat::Aiff;
    case FileFormat::Ape: return AudioFormat::Ape;
    case FileFormat::WavPack: return AudioFormat::WavPack;
    case FileFormat::Musepack: return AudioFormat::Musepack;
    // Read, but not written: the writers have no form for these.
    case FileFormat::OggFlac:
    case FileFormat::TrueAudio:
    case FileFormat::Asf: return std::nullopt;
  }
  return std::nullopt;
}

base::Result<OpenTagFile> open_tag_file_on(std::unique_ptr<TagLib::IOStream> stream, AudioFormat format,
                                           const fs::path& shown) {
  OpenTagFile open;
  open.format = format;
  open.stream = std::move(stream);
  open.file = make_file(open.stream.get(), format);
  if (!open.file || !open.file->isValid()) {
    return std::unexpected(read_error(shown, base::Error(fmt::format("{}: the file's structure could not be read",
                                                                     format_label(format)))));
  }
  if (format == AudioFormat::Mpeg || format == AudioFormat::Aac) {
    if (static_cast<TagLib::MPEG::File&>(*open.file).firstFrameOffset() < 0) {
      return std::unexpected(read_error(shown, base::Error("MPEG: no audio frame found in the file")));
    }
  }
  return open;
}

base::Result<OpenTagFile> open_tag_file(const fs::path& path) {
  const auto format = probe_format(path);
  if (!format) return std::unexpected(read_error(path, base::Error("not a recognised audio file")));
  // The tag library says nothing of why a file won't open; ask first.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(read_error(path, base::from_error_code(std::error_code(errno, std::generic_category()))));
  ::close(fd);
  return open_tag_file_on(std::make_unique<TagLib::FileStream>(path.c_str(), true), *format, path);
}

TagLib::ID3v2::Tag* id3v2_tag_of(OpenTagFile& open, bool create) {
  switch (open.format) {
    case AudioFormat::Mpeg:
    case AudioFormat::Aac: {
      auto& f = static_cast<TagLib::MPEG::File&>(*open.file);
      return create || f.hasID3v2Tag() ? f.ID3v2Tag(create) : nullptr;
    }
    case AudioFormat::Flac: {
      auto& f = static_cast<TagLib::FLAC::File&>(*open.file);
      return create || f.hasID3v2Tag() ? f.ID3v2Tag(create) : nullptr;
    }
    case AudioFormat::Wav: {
      auto& f = static_cast<TagLib::RIFF::WAV::File&>(*open.file);
      return create || f.hasID3v2Tag() ? f.ID3v2Tag() : nullptr;
    }
    case AudioFormat::Aiff: {
      auto& f = static_cast<TagLib::RIFF::AIFF::File&>(*open.file);
      return create || f.hasID3v2Tag() ? f.tag() : nullptr;
    }
    default: return nullptr;
  }
}

TagLib::Ogg::XiphComment* xiph_of(OpenTagFile& open, bool create) {
  switch (open.format) {
    case AudioFormat::Flac: {
      auto& f = static_cast<TagLib::FLAC::File&>(*open.file);
      return create || f.hasXiphComment() ? f.xiphComment(create) : nullptr;
    }
    case AudioFormat::OggOpus: return static_cast<TagLib::Ogg::Opus::File&>(*open.file).tag();
    case AudioFormat::OggVorbis: return static_cast<TagLib::Ogg::Vorbis::File&>(*open.file).tag();
    case AudioFormat::Speex: return static_cast<TagLib::Ogg::Speex::File&>(*open.file).tag();
    default: return nullptr;
  }
}

TagLib::MP4::Tag* mp4_tag_of(OpenTagFile& open) {
  if (open.format != AudioFormat::Mp4) return nullptr;
  return static_cast<TagLib::MP4::File&>(*open.file).tag();
}

TagLib::APE::Tag* ape_tag_of(OpenTagFile& open, bool create) {
  switch (open.format) {
    case AudioFormat::Ape: {
      auto& f = static_cast<TagLib::APE::File&>(*open.file);
      return create || f.hasAPETag() ? f.APETag(create) : nullptr;
    }
    case AudioFormat::Musepack: {
      auto& f = static_cast<TagLib::MPC::File&>(*open.file);
      return create || f.hasAPETag() ? f.APETag(create) : nullptr;
    }
    case AudioFormat::WavPack: {
      auto& f = static_cast<TagLib::WavPack::File&>(*open.file);
      return create || f.hasAPETag() ? f.APETag(create) : nullptr;
    }
    case AudioFormat::Mpeg:
    case AudioFormat::Aac: {
      auto& f = static_cast<TagLib::MPEG::File&>(*open.file);
      return create || f.hasAPETag() ? f.APETag(create) : nullptr;
    }
    default: return nullptr;
  }
}

std::vector<BlockView> block_views(OpenTagFile& open, const fs::path& path) {
  std::vector<BlockView> views;
  TagLib::File& file = *open.file;
  switch (open.format) {
    case AudioFormat::Mpeg:
    case AudioFormat::Aac: {
      auto& f = static_cast<TagLib::MPEG::File&>(file);
      if (f.hasID3v2Tag()) views.push_back(id3v2_view(*f.ID3v2Tag()));
      if (f.hasAPETag()) views.push_back(ape_view(*f.APETag()));
      if (f.hasID3v1Tag()) views.push_back(v1_view(*f.ID3v1Tag()));
      break;
    }
    case AudioFormat::Flac: {
      auto& f = static_cast<TagLib::FLAC::File&>(file);
      // The pictures of a FLAC file are blocks of their own; they count
      // with its comments.
      std::vector<std::string> pictures;
      for (auto* p : f.pictureList()) pictures.push_back(bytes_of(p->data()));
      if (f.hasXiphComment()) {
        BlockView view = xiph_view(*f.xiphComment());
        view.entries += pictures.size();
        for (auto& p : pictures) view.pictures.push_back(std::move(p));
        views.push_back(std::move(view));
      } else if (!pictures.empty()) {
        views.push_back(BlockView{TagKind::VorbisComments, pictures.size(), {}, std::move(pictures)});
      }
      if (f.hasID3v2Tag()) views.push_back(id3v2_view(*f.ID3v2Tag()));
      break;
    }
    case AudioFormat::OggOpus:
    case AudioFormat::OggVorbis:
    case AudioFormat::Speex:
      if (auto* xiph = xiph_of(open, false)) views.push_back(xiph_view(*xiph));
      break;
    case AudioFormat::Mp4: {
      auto& f = static_cast<TagLib::MP4::File&>(file);
      if (f.hasMP4Tag()) views.push_back(mp4_view(*f.tag()));
      break;
    }
    case AudioFormat::Wav: {
      auto& f = static_cast<TagLib::RIFF::WAV::File&>(file);
      if (f.hasID3v2Tag()) views.push_back(id3v2_view(*f.ID3v2Tag()));
      if (f.hasInfoTag()) {
        TagBlock items = riff_info_items(*f.InfoTag());
        views.push_back(BlockView{TagKind::RiffInfo, f.InfoTag()->fieldListMap().size(), std::move(items), {}});
      }
      break;
    }
    case AudioFormat::Aiff: {
      auto& f = static_cast<TagLib::RIFF::AIFF::File&>(file);
      if (f.hasID3v2Tag()) views.push_back(id3v2_view(*f.tag()));
      if (auto text = aiff_text_view(path)) views.push_back(std::move(*text));
      break;
    }
    case AudioFormat::Ape:
    case AudioFormat::Musepack:
    case AudioFormat::WavPack: {
      if (auto* ape = ape_tag_of(open, false)) views.push_back(ape_view(*ape));
      TagLib::ID3v1::Tag* v1 = nullptr;
      if (open.format == AudioFormat::Ape) {
        auto& f = static_cast<TagLib::APE::File&>(file);
        if (f.hasID3v1Tag()) v1 = f.ID3v1Tag();
      } else if (open.format == AudioFormat::Musepack) {
        auto& f = static_cast<TagLib::MPC::File&>(file);
        if (f.hasID3v1Tag()) v1 = f.ID3v1Tag();
      } else {
        auto& f = static_cast<TagLib::WavPack::File&>(file);
        if (f.hasID3v1Tag()) v1 = f.ID3v1Tag();
      }
      if (v1 != nullptr) views.push_back(v1_view(*v1));
      break;
    }
  }
  return views;
}

std::optional<TagBlock> primary_block(OpenTagFile& open, const fs::path& path) {
  const TagKind primary = primary_kind(open.format);
  for (auto& view : block_views(open, path)) {
    if (view.kind == primary) return std::move(view.items);
  }
  return std::nullopt;
}

}  // namespace tolvar::meta::tags

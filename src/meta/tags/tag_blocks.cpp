#include "meta/tags/tag_blocks.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "meta/tags/chunks.h"
#include "meta/tags/file_formats.h"
#include "meta/tags/id3_bytes.h"
#include "meta/tags/id3v2_repair.h"
#include "meta/tags/taglib_glue.h"
#include "meta/tags/taglib_items.h"

namespace tolvar::meta::tags {
namespace {

using Outcome = std::expected<TagBlocks, std::string>;

using Format = FileFormat;

bool mpeg_sync(std::string_view b) {
  if (b.size() < 4) return false;
  auto b0 = static_cast<unsigned char>(b[0]), b1 = static_cast<unsigned char>(b[1]), b2 = static_cast<unsigned char>(b[2]);
  if (b0 != 0xFF || (b1 & 0xE0) != 0xE0) return false;
  const unsigned version = (b1 >> 3) & 3, layer = (b1 >> 1) & 3;
  const unsigned bitrate = b2 >> 4, rate = (b2 >> 2) & 3;
  return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

std::optional<Format> format_from_content(const ReadBytes& read, std::uint64_t size) {
  std::uint64_t start = 0;
  auto head = read(0, std::min<std::uint64_t>(size, 64));
  if (!head) return std::nullopt;
  std::string_view h = *head;
  if (h.size() >= 10 && h.substr(0, 3) == "ID3") {
    // What follows a leading ID3v2 tag tells MPEG from FLAC.
    start = std::uint64_t{synchsafe_at(h, 6)} + 10 + ((static_cast<unsigned char>(h[5]) & 0x10) ? 10 : 0);
    auto after = read(start, std::min<std::uint64_t>(4, size > start ? size - start : 0));
    if (!after) return std::nullopt;
    if (after->substr(0, 4) == "fLaC") return Format::Flac;
    if (mpeg_sync(*after)) return Format::Mpeg;
    return std::nullopt;
  }
  if (h.substr(0, 4) == "fLaC") return Format::Flac;
  if (h.size() >= 12 && h.substr(0, 4) == "RIFF" && h.substr(8, 4) == "WAVE") return Format::Wav;
  if (h.size() >= 12 && h.substr(0, 4) == "FORM" && (h.substr(8, 4) == "AIFF" || h.substr(8, 4) == "AIFC"))
    return Format::Aiff;
  if (h.size() >= 8 && h.substr(4, 4) == "ftyp") return Format::Mp4;
  if (h.substr(0, 4) == "MAC ") return Format::Ape;
  if (h.substr(0, 4) == "wvpk") return Format::WavPack;
  if (h.substr(0, 4) == "MPCK" || h.substr(0, 3) == "MP+") return Format::Musepack;
  if (h.substr(0, 4) == "TTA1") return Format::TrueAudio;
  if (h.substr(0, 8) == std::string_view("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8)) return Format::Asf;
  if (h.size() >= 27 && h.substr(0, 4) == "OggS") {
    const std::size_t first = 27 + static_cast<unsigned char>(h[26]);
    if (first >= h.size()) return std::nullopt;
    std::string_view packet = h.substr(first);
    if (packet.substr(0, 7) == "\x01vorbis") return Format::OggVorbis;
    if (packet.substr(0, 8) == "OpusHead") return Format::OggOpus;
    if (packet.substr(0, 8) == "Speex   ") return Format::OggSpeex;
    if (packet.substr(0, 5) == "\x7F" "FLAC") return Format::OggFlac;
    return std::nullopt;
  }
  if (mpeg_sync(h)) return Format::Mpeg;
  return std::nullopt;
}

// An ID3v2 block: older tags read as stored when asked and their bytes are at
// hand, else as the tag library read them.
TagBlock id3_block(const Id3v2Tag& tag, const std::optional<std::string>& raw, bool keep_stored) {
  if (keep_stored && tag.major < 4 && raw) {
    if (auto stored = parse_stored_id3v2(*raw)) return id3v2_items(*stored);
  }
  return id3v2_items(tag);
}

template <class File>
void set_length(TagBlocks& out, File& file, bool read_length) {
  if (!read_length) return;
  if (const auto* props = file.audioProperties()) {
    out.length = props->lengthInMilliseconds() / 1000.0;
    out.has_length = out.length > 0;
  }
}

void push_nonempty(TagBlocks& out, TagBlock block) { out.blocks.push_back(std::move(block)); }

struct Input {
  std::string name;  // the path, for messages and the extension
  ReadBytes read;
  std::uint64_t size = 0;
  std::function<std::unique_ptr<TagLib::IOStream>()> open_stream;
};

std::string not_readable(std::string_view format) { return fmt::format("{}: the file's structure could not be read", format); }

std::optional<std::pair<Id3v2Tag, std::string>> appended_id3v2(const Input& in) {
  auto bytes = appended_id3v2_bytes(in.read, in.size);
  if (!bytes) return std::nullopt;
  auto tag = parse_id3v2_bytes(*bytes);
  if (!tag) return std::nullopt;
  return std::pair{std::move(*tag), std::move(*bytes)};
}

}  // namespace

TagBlock id3v1_direct_items(const Id3v1Fields& v1) {
  TagBlock block;
  auto add = [&](FieldKind kind, const std::optional<std::string>& v) {
    if (v) block.push_back(item_of_kind(kind, TagFormat::Vorbis, *v));
  };
  add(FieldKind::Title, v1.title);
  add(FieldKind::Artist, v1.artist);
  add(FieldKind::Album, v1.album);
  add(FieldKind::Year, v1.year);
  if (v1.track) block.push_back(item_of_kind(FieldKind::TrackNumber, TagFormat::Vorbis, std::to_string(*v1.track)));
  return block;
}

namespace {

Outcome read_mpeg(const Input& in, bool read_length, bool keep_stored) {
  std::optional<std::pair<Id3v2Tag, std::string>> repaired, appended;
  auto sniffed = sniff_id3_from(in.read, in.size);
  if (sniffed) {
    if (auto repair = repair_id3v2(*sniffed)) {
      if (auto tag = parse_id3v2_bytes(repair->bytes)) {
        std::cerr << fmt::format("filetags: {}: ID3v2 repaired ({})\n", in.name, repair->fixes);
        repaired.emplace(std::move(*tag), std::move(repair->bytes));
      }
    }
  } else {
    appended = appended_id3v2(in);
  }

  auto stream = in.open_stream();
  TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), read_length,
                          TagLib::AudioProperties::Average);
  std::optional<std::string> failure;
  if (!file.isValid()) {
    failure = not_readable("MPEG");
  } else if (file.firstFrameOffset() < 0) {
    failure = "MPEG: no audio frame found in the file";
  }

  // The tag library keeps the ID3v2 tag at the start even when it finds no
  // audio after it, so that tag is used whenever no repair replaced it.
  std::optional<std::pair<Id3v2Tag, std::string>> own;
  if (!repaired && file.isValid() && file.hasID3v2Tag()) own.emplace(from_taglib(*file.ID3v2Tag()), sniffed.value_or(""));
  const auto* id3 = repaired ? &*repaired : own ? &*own : appended ? &*appended : nullptr;
  auto id3_items = [&] {
    std::optional<std::string> raw;
    if (!id3->second.empty()) raw = id3->second;
    return id3_block(id3->first, raw, keep_stored);
  };

  TagBlocks out;
  if (!failure) {
    if (id3) push_nonempty(out, id3_items());
    if (file.hasAPETag()) push_nonempty(out, ape_items(*file.APETag()));
    if (file.hasID3v1Tag()) push_nonempty(out, basic_items(*file.ID3v1Tag()));
    set_length(out, file, read_length);
    return out;
  }

  auto v1 = read_id3v1_from(in.read, in.size);
  if (!id3 && !v1) return std::unexpected(*failure);
  std::cerr << fmt::format("filetags: {}: {} (reading its tags directly)\n", in.name, *failure);
  if (id3) push_nonempty(out, id3_items());
  if (v1) push_nonempty(out, id3v1_direct_items(*v1));
  if (read_length) {
    auto again = in.open_stream();
    TagLib::MPEG::File props(again.get(), TagLib::ID3v2::FrameFactory::instance(), true,
                             TagLib::AudioProperties::Average);
    if (props.isValid()) set_length(out, props, true);
  }
  return out;
}

Outcome read_attempt(const Input& in, bool read_length, bool keep_stored) {
  std::optional<Format> format = format_for_extension(in.name);
  // An ADTS stream reads as MPEG does, when its content doesn't say more.
  if (format == Format::Aac) format = Format::Mpeg;
  if (auto by_content = format_from_content(in.read, in.size)) format = by_content;
  if (!format) return std::unexpected(std::string(kNotAudio));
  if (*format == Format::Mpeg) return read_mpeg(in, read_length, keep_stored);

  const auto style = TagLib::AudioProperties::Average;
  auto stream = in.open_stream();
  TagBlocks out;
  switch (*format) {
    case Format::Flac: {
      TagLib::FLAC::File f(stream.get(), TagLib::ID3v2::FrameFactory::instance(), read_length, style);
      if (!f.isValid()) return std::unexpected(not_readable("FLAC"));
      if (f.hasXiphComment()) push_nonempty(out, xiph_items(*f.xiphComment()));
      if (f.hasID3v2Tag()) {
        push_nonempty(out, id3_block(from_taglib(*f.ID3v2Tag()), sniff_id3_from(in.read, in.size), keep_stored));
      }
      set_length(out, f, read_length);
      break;
    }
    case Format::OggVorbis:
    case Format::OggOpus:
    case Format::OggSpeex:
    case Format::OggFlac: {
      std::unique_ptr<TagLib::Ogg::File> f;
      if (*format == Format::OggVorbis) f = std::make_unique<TagLib::Ogg::Vorbis::File>(stream.get(), read_length, style);
      if (*format == Format::OggOpus) f = std::make_unique<TagLib::Ogg::Opus::File>(stream.get(), read_length, style);
      if (*format == Format::OggSpeex) f = std::make_unique<TagLib::Ogg::Speex::File>(stream.get(), read_length, style);
      if (*format == Format::OggFlac) f = std::make_unique<TagLib::Ogg::FLAC::File>(stream.get(), read_length, style);
      if (!f->isValid()) return std::unexpected(not_readable("Ogg"));
      if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(f->tag())) push_nonempty(out, xiph_items(*xiph));
      set_length(out, *f, read_length);
      break;
    }
    case Format::Mp4: {
      TagLib::MP4::File f(stream.get(), read_length, style);
      if (!f.isValid()) return std::unexpected(not_readable("MP4"));
      if (f.hasMP4Tag()) push_nonempty(out, mp4_items(*f.tag()));
      set_length(out, f, read_length);
      break;
    }
    case Format::Wav: {
      TagLib::RIFF::WAV::File f(stream.get(), read_length, style);
      if (!f.isValid()) return std::unexpected(not_readable("WAV"));
      if (f.hasID3v2Tag()) {
        std::optional<std::string> raw;
        if (auto list = list_chunks(in.read, in.size)) raw = id3_chunk_bytes(in.read, *list);
        push_nonempty(out, id3_block(from_taglib(*f.ID3v2Tag()), raw, keep_stored));
      }
      if (f.hasInfoTag()) push_nonempty(out, riff_info_items(*f.InfoTag()));
      set_length(out, f, read_length);
      break;
    }
    case Format::Aiff: {
      TagLib::RIFF::AIFF::File f(stream.get(), read_length, style);
      if (!f.isValid()) return std::unexpected(not_readable("AIFF"));
      auto list = list_chunks(in.read, in.size);
      if (f.hasID3v2Tag()) {
        std::optional<std::string> raw;
        if (list) raw = id3_chunk_bytes(in.read, *list);
        push_nonempty(out, id3_block(from_taglib(*f.tag()), raw, keep_stored));
      }
      if (list) {
        auto text = aiff_text_items(in.read, *list);
        if (!text.empty()) push_nonempty(out, std::move(text));
      }
      set_length(out, f, read_length);
      break;
    }
    case Format::Ape:
    case Format::WavPack:
    case Format::Musepack: {
      std::unique_ptr<TagLib::File> holder;
      TagLib::APE::Tag* ape = nullptr;
      TagLib::ID3v1::Tag* v1 = nullptr;
      if (*format == Format::Ape) {
        auto f = std::make_unique<TagLib::APE::File>(stream.get(), read_length, style);
        if (f->hasAPETag()) ape = f->APETag();
        if (f->hasID3v1Tag()) v1 = f->ID3v1Tag();
        holder = std::move(f);
      } else if (*format == Format::WavPack) {
        auto f = std::make_unique<TagLib::WavPack::File>(stream.get(), read_length, style);
        if (f->hasAPETag()) ape = f->APETag();
        if (f->hasID3v1Tag()) v1 = f->ID3v1Tag();
        holder = std::move(f);
      } else {
        auto f = std::make_unique<TagLib::MPC::File>(stream.get(), read_length, style);
        if (f->hasAPETag()) ape = f->APETag();
        if (f->hasID3v1Tag()) v1 = f->ID3v1Tag();
        holder = std::move(f);
      }
      if (!holder->isValid()) return std::unexpected(not_readable("APE"));
      if (ape != nullptr) push_nonempty(out, ape_items(*ape));
      if (v1 != nullptr) push_nonempty(out, basic_items(*v1));
      set_length(out, *holder, read_length);
      break;
    }
    case Format::TrueAudio: {
      TagLib::TrueAudio::File f(stream.get(), TagLib::ID3v2::FrameFactory::instance(), read_length, style);
      if (!f.isValid()) return std::unexpected(not_readable("TrueAudio"));
      if (f.hasID3v2Tag()) push_nonempty(out, id3_block(from_taglib(*f.ID3v2Tag()), std::nullopt, keep_stored));
      if (f.hasID3v1Tag()) push_nonempty(out, basic_items(*f.ID3v1Tag()));
      set_length(out, f, read_length);
      break;
    }
    case Format::Asf: {
      TagLib::ASF::File f(stream.get(), read_length, style);
      if (!f.isValid()) return std::unexpected(not_readable("ASF"));
      if (f.tag() != nullptr) push_nonempty(out, basic_items(*f.tag()));
      set_length(out, f, read_length);
      break;
    }
    case Format::Mpeg:
    case Format::Aac: break;
  }
  return out;
}

Outcome read_with_retry(const Input& in, bool read_length, bool keep_stored) {
  auto first = read_attempt(in, read_length, keep_stored);
  if (first || !read_length) return first;
  return read_attempt(in, false, keep_stored);
}

}  // namespace

std::string error_chain_text(const base::Error& error) {
  std::string out = error.text();
  for (const base::Error* cause = error.source(); cause != nullptr; cause = cause->source()) {
    if (out.find(cause->text()) != std::string::npos) continue;
    out += ": ";
    out += cause->text();
  }
  return out;
}

std::expected<TagBlocks, std::string> read_tag_blocks(const std::filesystem::path& path, bool read_length,
                                                        bool keep_stored) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  auto size = file_size_of(file.get());
  if (!size) return std::unexpected(std::string("the file's size could not be read"));
  Input in;
  in.name = path.string();
  in.read = read_from_file(file.get());
  in.size = *size;
  in.open_stream = [&path]() -> std::unique_ptr<TagLib::IOStream> {
    return std::make_unique<TagLib::FileStream>(path.c_str(), true);
  };
  return read_with_retry(in, read_length, keep_stored);
}

std::expected<TagBlocks, std::string> read_tag_blocks_in_memory(std::string_view bytes, std::string_view name,
                                                                 bool read_length, bool keep_stored) {
  Input in;
  in.name = std::string(name);
  in.read = read_from_memory(bytes);
  in.size = bytes.size();
  const TagLib::ByteVector data(bytes.data(), static_cast<unsigned>(bytes.size()));
  in.open_stream = [&data]() -> std::unique_ptr<TagLib::IOStream> {
    return std::make_unique<TagLib::ByteVectorStream>(data);
  };
  return read_with_retry(in, read_length, keep_stored);
}

}  // namespace tolvar::meta::tags

#include "meta/covers/album_cover.h"

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/aifffile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

#include "meta/organize/side_files.h"

namespace tolvar::meta::covers {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kCoverNames = {"cover", "folder", "front", "albumart", "album"};
constexpr std::array<std::string_view, 4> kCoverExtensions = {"jpg", "jpeg", "png", "webp"};

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

template <std::size_t N>
int rank_in(const std::array<std::string_view, N>& list, const std::string& value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (list[i] == value) return static_cast<int>(i);
  }
  return -1;
}

// Picks the best picture of a list: the first front cover, else the first
// of type other.
struct PictureChoice {
  std::optional<std::string> front;
  std::optional<std::string> other;
  void offer(bool is_front, bool is_other, const TagLib::ByteVector& data) {
    if (data.isEmpty() || data.size() > kMaxCoverFileBytes) return;
    if (is_front && !front) front = std::string(data.data(), data.size());
    if (is_other && !other) other = std::string(data.data(), data.size());
  }
  std::optional<std::string> best() { return front ? std::move(front) : std::move(other); }
};

void from_id3v2(TagLib::ID3v2::Tag* tag, PictureChoice& choice) {
  if (tag == nullptr) return;
  for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
    auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
    if (picture == nullptr) continue;
    choice.offer(picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover,
                 picture->type() == TagLib::ID3v2::AttachedPictureFrame::Other, picture->picture());
  }
}

void from_flac_pictures(const TagLib::List<TagLib::FLAC::Picture*>& pictures, PictureChoice& choice) {
  for (const TagLib::FLAC::Picture* p : pictures) {
    if (p == nullptr) continue;
    choice.offer(p->type() == TagLib::FLAC::Picture::FrontCover, p->type() == TagLib::FLAC::Picture::Other, p->data());
  }
}

void from_xiph(TagLib::Ogg::XiphComment* tag, PictureChoice& choice) {
  if (tag != nullptr) from_flac_pictures(tag->pictureList(), choice);
}

void from_ape(TagLib::APE::Tag* tag, PictureChoice& choice) {
  if (tag == nullptr) return;
  const auto& items = tag->itemListMap();
  // A binary item holds a file name, a zero byte, then the picture.
  auto data_of = [&](const char* key) -> TagLib::ByteVector {
    auto it = items.find(key);
    if (it == items.end()) return {};
    const TagLib::ByteVector raw = it->second.binaryData();
    const int zero = raw.find('\0');
    if (zero < 0) return {};
    return raw.mid(static_cast<unsigned>(zero) + 1);
  };
  choice.offer(true, false, data_of("COVER ART (FRONT)"));
  choice.offer(false, true, data_of("COVER ART (OTHER)"));
}

std::optional<std::string> read_embedded(const fs::path& path) {
  const std::string ext = lower_ascii(path.extension().string());
  const char* name = path.c_str();
  PictureChoice choice;
  if (ext == ".mp3" || ext == ".mp2") {
    TagLib::MPEG::File f(name, false);
    if (f.isOpen() && f.hasID3v2Tag()) from_id3v2(f.ID3v2Tag(false), choice);
  } else if (ext == ".flac") {
    TagLib::FLAC::File f(name, false);
    if (f.isOpen()) {
      from_flac_pictures(f.pictureList(), choice);
      if (f.hasXiphComment()) from_xiph(f.xiphComment(false), choice);
      if (f.hasID3v2Tag()) from_id3v2(f.ID3v2Tag(false), choice);
    }
  } else if (ext == ".ogg" || ext == ".oga") {
    TagLib::Ogg::Vorbis::File f(name, false);
    if (f.isValid()) {
      from_xiph(f.tag(), choice);
    } else {
      TagLib::Ogg::FLAC::File g(name, false);
      if (g.isValid()) from_xiph(g.tag(), choice);
    }
  } else if (ext == ".opus") {
    TagLib::Ogg::Opus::File f(name, false);
    if (f.isValid()) from_xiph(f.tag(), choice);
  } else if (ext == ".m4a" || ext == ".mp4" || ext == ".m4b" || ext == ".aac" || ext == ".alac") {
    TagLib::MP4::File f(name, false);
    if (f.isValid() && f.hasMP4Tag()) {
      // MP4 cover art carries no picture type: it is the front cover.
      const TagLib::MP4::Item item = f.tag()->item("covr");
      if (item.isValid()) {
        for (const auto& art : item.toCoverArtList()) choice.offer(true, false, art.data());
      }
    }
  } else if (ext == ".wav") {
    TagLib::RIFF::WAV::File f(name, false);
    if (f.isValid() && f.hasID3v2Tag()) from_id3v2(f.ID3v2Tag(), choice);
  } else if (ext == ".aif" || ext == ".aiff") {
    TagLib::RIFF::AIFF::File f(name, false);
    if (f.isValid() && f.hasID3v2Tag()) from_id3v2(f.tag(), choice);
  } else if (ext == ".ape") {
    TagLib::APE::File f(name, false);
    if (f.isValid() && f.hasAPETag()) from_ape(f.APETag(false), choice);
  } else if (ext == ".wv") {
    TagLib::WavPack::File f(name, false);
    if (f.isValid() && f.hasAPETag()) from_ape(f.APETag(false), choice);
  } else if (ext == ".wma" || ext == ".asf") {
    TagLib::ASF::File f(name, false);
    if (f.isValid() && f.tag() != nullptr) {
      const auto& attributes = f.tag()->attributeListMap();
      if (auto it = attributes.find("WM/Picture"); it != attributes.end()) {
        for (const auto& attribute : it->second) {
          const TagLib::ASF::Picture p = attribute.toPicture();
          if (!p.isValid()) continue;
          choice.offer(p.type() == TagLib::ASF::Picture::FrontCover, p.type() == TagLib::ASF::Picture::Other,
                       p.picture());
        }
      }
    }
  }
  return choice.best();
}

}  // namespace

std::optional<fs::path> find_folder_cover(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  int best_name = 0, best_ext = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    const fs::path& p = it->path();
    std::string ext = lower_ascii(p.extension().string());
    if (ext.empty()) continue;
    ext.erase(0, 1);
    const int name_rank = rank_in(kCoverNames, lower_ascii(p.stem().string()));
    const int ext_rank = rank_in(kCoverExtensions, ext);
    if (name_rank < 0 || ext_rank < 0) continue;
    if (!best || name_rank < best_name || (name_rank == best_name && ext_rank < best_ext)) {
      best = p;
      best_name = name_rank;
      best_ext = ext_rank;
    }
  }
  return best;
}

std::optional<std::string> read_picture_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxCoverFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
  return bytes;
}

std::optional<std::string> embedded_cover(const fs::path& music_file) {
  std::error_code ec;
  if (!fs::is_regular_file(music_file, ec) || ec) return std::nullopt;
  try {
    return read_embedded(music_file);
  } catch (...) {
    // TagLib throws only on allocation failures; a damaged file has no cover.
    return std::nullopt;
  }
}

AlbumCover load_album_cover(const std::optional<fs::path>& folder, const std::vector<fs::path>& files) {
  std::vector<fs::path> folders;
  auto add_folder = [&](const fs::path& f) {
    if (folders.empty() || folders.back() != f) folders.push_back(f);
  };
  if (folder) add_folder(*folder);
  for (const auto& file : files) add_folder(file.parent_path());
  for (const auto& f : folders) {
    if (auto picture = find_folder_cover(f)) {
      if (auto bytes = read_picture_file(*picture)) {
        return AlbumCover{std::move(*bytes), picture->string(), kCoverFromFolder};
      }
    }
  }

  std::vector<fs::path> music = files;
  if (music.empty() && folder) {
    // Only music counts: a booklet or a ".DS_Store" would use up the tries.
    std::error_code ec;
    for (fs::directory_iterator it(*folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec) || type_ec || !organize::is_audio_file(it->path())) continue;
      // "._01.flac" is a Mac's resource fork beside the real file, never music.
      if (it->path().filename().string().starts_with("._")) continue;
      music.push_back(it->path());
    }
    std::sort(music.begin(), music.end());
  }
  const std::size_t tries = std::min<std::size_t>(music.size(), 3);
  for (std::size_t i = 0; i < tries; ++i) {
    if (auto bytes = embedded_cover(music[i])) return AlbumCover{std::move(*bytes), music[i].string(), kCoverEmbedded};
  }
  return AlbumCover{};
}

}  // namespace tolvar::meta::covers

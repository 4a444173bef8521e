#include "meta/tags/field_map.h"

#include <algorithm>
#include <array>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/text.h"

namespace tolvar::meta::tags {
namespace {

constexpr std::array<std::pair<std::string_view, FieldKind>, 37> kFieldKeys{{
    {"discsubtitle", FieldKind::SetSubtitle},
    {"grouping", FieldKind::ContentGroup},
    {"albumartistsort", FieldKind::AlbumArtistSort},
    {"artistsort", FieldKind::ArtistSort},
    {"artists", FieldKind::Artists},
    {"arranger", FieldKind::Arranger},
    {"writer", FieldKind::Writer},
    {"composer", FieldKind::Composer},
    {"conductor", FieldKind::Conductor},
    {"engineer", FieldKind::Engineer},
    {"lyricist", FieldKind::Lyricist},
    {"djmixer", FieldKind::DjMixer},
    {"mixer", FieldKind::Mixer},
    {"producer", FieldKind::Producer},
    {"label", FieldKind::Label},
    {"remixer", FieldKind::Remixer},
    {"discnumber", FieldKind::DiscNumber},
    {"totaldiscs", FieldKind::DiscTotal},
    {"totaltracks", FieldKind::TrackTotal},
    {"date", FieldKind::RecordingDate},
    {"originaldate", FieldKind::OriginalDate},
    {"isrc", FieldKind::Isrc},
    {"barcode", FieldKind::Barcode},
    {"catalognumber", FieldKind::CatalogNumber},
    {"work", FieldKind::Work},
    {"releasecountry", FieldKind::ReleaseCountry},
    {"musicbrainz_releasetrackid", FieldKind::MusicBrainzReleaseTrackId},
    {"musicbrainz_albumid", FieldKind::MusicBrainzReleaseId},
    {"musicbrainz_releasegroupid", FieldKind::MusicBrainzReleaseGroupId},
    {"musicbrainz_artistid", FieldKind::MusicBrainzArtistId},
    {"musicbrainz_albumartistid", FieldKind::MusicBrainzAlbumArtistId},
    {"musicbrainz_workid", FieldKind::MusicBrainzWorkId},
    {"releasetype", FieldKind::ReleaseType},
    {"media", FieldKind::Media},
    {"comment", FieldKind::Comment},
    {"language", FieldKind::Language},
    {"script", FieldKind::Script},
}};

// Message names of the kinds the writer puts in, where they differ from the
// kind's own identifier.
constexpr std::array<std::pair<FieldKind, std::string_view>, 14> kItemNames{{
    {FieldKind::Album, "AlbumTitle"},
    {FieldKind::Title, "TrackTitle"},
    {FieldKind::AlbumArtistSort, "AlbumArtistSortOrder"},
    {FieldKind::ArtistSort, "TrackArtistSortOrder"},
    {FieldKind::Artist, "TrackArtist"},
    {FieldKind::Artists, "TrackArtists"},
    {FieldKind::DjMixer, "MixDj"},
    {FieldKind::Mixer, "MixEngineer"},
    {FieldKind::OriginalDate, "OriginalReleaseDate"},
    {FieldKind::MusicBrainzReleaseTrackId, "MusicBrainzTrackId"},
    {FieldKind::MusicBrainzAlbumArtistId, "MusicBrainzReleaseArtistId"},
    {FieldKind::ReleaseType, "MusicBrainzReleaseType"},
    {FieldKind::Media, "OriginalMediaType"},
    {FieldKind::SetSubtitle, "SetSubtitle"},
}};

bool frame_id_like(std::string_view name) {
  return name.size() == 4 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

}  // namespace

std::string_view tag_kind_name(TagKind kind) {
  switch (kind) {
    case TagKind::Id3v2: return "Id3v2";
    case TagKind::Id3v1: return "Id3v1";
    case TagKind::Ape: return "Ape";
    case TagKind::VorbisComments: return "VorbisComments";
    case TagKind::Mp4Ilst: return "Mp4Ilst";
    case TagKind::RiffInfo: return "RiffInfo";
    case TagKind::AiffText: return "AiffText";
  }
  return "";
}

TagKind primary_kind(AudioFormat format) {
  switch (format) {
    case AudioFormat::Mpeg:
    case AudioFormat::Aac:
    case AudioFormat::Aiff:
    case AudioFormat::Wav: return TagKind::Id3v2;
    case AudioFormat::Flac:
    case AudioFormat::OggOpus:
    case AudioFormat::OggVorbis:
    case AudioFormat::Speex: return TagKind::VorbisComments;
    case AudioFormat::Mp4: return TagKind::Mp4Ilst;
    case AudioFormat::Ape:
    case AudioFormat::Musepack:
    case AudioFormat::WavPack: return TagKind::Ape;
  }
  return TagKind::Id3v2;
}

std::optional<FieldKind> field_key_kind(std::string_view key) {
  for (const auto& [k, kind] : kFieldKeys) {
    if (k == key) return kind;
  }
  return std::nullopt;
}

std::string_view tipl_role(FieldKind kind) {
  return id3_slot(kind) == Id3Slot::InvolvedRole ? format_key(kind, TagFormat::Id3v2) : std::string_view{};
}

std::optional<std::string> kind_name_in(FieldKind kind, TagKind block) {
  auto some = [](std::string_view s) -> std::optional<std::string> {
    if (s.empty()) return std::nullopt;
    return std::string(s);
  };
  switch (block) {
    case TagKind::VorbisComments: return some(vorbis_key(kind));
    case TagKind::Id3v2:
      if (kind == FieldKind::TrackTotal) return "TRCK";
      if (kind == FieldKind::DiscTotal) return "TPOS";
      // The reading table also finds a SCRIPT TXXX; a write has no place for it.
      if (kind == FieldKind::Script) return std::nullopt;
      switch (id3_slot(kind)) {
        case Id3Slot::None: return std::nullopt;
        case Id3Slot::InvolvedRole: return "TIPL";
        case Id3Slot::MusicBrainzUfid: return "UFID";
        case Id3Slot::Frame:
        case Id3Slot::UserText: return some(format_key(kind, TagFormat::Id3v2));
      }
      return std::nullopt;
    case TagKind::Mp4Ilst: {
      if (kind == FieldKind::TrackTotal) return "trkn";
      if (kind == FieldKind::DiscTotal) return "disk";
      const std::string_view name = format_key(kind, TagFormat::Mp4);
      if (name.empty()) return std::nullopt;
      if (mp4_is_freeform(kind)) return "----:com.apple.iTunes:" + std::string(name);
      return std::string(name);
    }
    case TagKind::Ape:
      // Where the written APE key differs from the ones we accept on reading.
      switch (kind) {
        case FieldKind::DjMixer: return "DjMixer";
        case FieldKind::OriginalDate: return "ORIGINALYEAR";
        case FieldKind::Work: return "WORKTITLE";
        case FieldKind::Language: return "language";
        case FieldKind::DiscTotal: return "Disc";
        case FieldKind::TrackTotal: return "Track";
        default: return some(format_key(kind, TagFormat::Ape));
      }
    case TagKind::Id3v1:
    case TagKind::RiffInfo:
    case TagKind::AiffText: return std::nullopt;
  }
  return std::nullopt;
}

std::string_view item_kind_name(FieldKind kind) {
  for (const auto& [k, name] : kItemNames) {
    if (k == kind) return name;
  }
  // The rest are spelt as their identifiers, which the display names follow
  // once the blanks are gone; keep those for messages.
  switch (kind) {
    case FieldKind::AlbumArtist: return "AlbumArtist";
    case FieldKind::ContentGroup: return "ContentGroup";
    case FieldKind::DiscNumber: return "DiscNumber";
    case FieldKind::DiscTotal: return "DiscTotal";
    case FieldKind::TrackNumber: return "TrackNumber";
    case FieldKind::TrackTotal: return "TrackTotal";
    case FieldKind::RecordingDate: return "RecordingDate";
    case FieldKind::CatalogNumber: return "CatalogNumber";
    case FieldKind::ReleaseCountry: return "ReleaseCountry";
    case FieldKind::MusicBrainzRecordingId: return "MusicBrainzRecordingId";
    case FieldKind::MusicBrainzReleaseId: return "MusicBrainzReleaseId";
    case FieldKind::MusicBrainzReleaseGroupId: return "MusicBrainzReleaseGroupId";
    case FieldKind::MusicBrainzArtistId: return "MusicBrainzArtistId";
    case FieldKind::MusicBrainzWorkId: return "MusicBrainzWorkId";
    case FieldKind::ReplayGainAlbumGain: return "ReplayGainAlbumGain";
    case FieldKind::ReplayGainAlbumPeak: return "ReplayGainAlbumPeak";
    case FieldKind::ReplayGainTrackGain: return "ReplayGainTrackGain";
    case FieldKind::ReplayGainTrackPeak: return "ReplayGainTrackPeak";
    default: return display_name(kind);
  }
}

CustomField custom_field(std::string_view field_key, std::string value) {
  std::string underscored(field_key);
  std::replace(underscored.begin(), underscored.end(), ':', '_');
  CustomField out;
  out.key = to_upper_full(underscored);
  if (field_key == "asin") {
    out.description = "ASIN";
  } else if (field_key == "musicbrainz_labelid") {
    out.description = "MusicBrainz Label Id";
  } else if (field_key == "releasestatus") {
    out.description = "MusicBrainz Album Status";
  } else {
    out.description = to_upper_full(field_key);
  }
  out.value = std::move(value);
  return out;
}

bool never_written(std::string_view key) {
  if (key == "length_ms" || key == "tracknumber" || key == "tolvar_tags" || key == "release_quality" ||
      key == "musicbrainz_recordingid")
    return true;
  return key.starts_with("lastfm_") && (key.ends_with("listeners") || key.ends_with("playcount"));
}

bool v24_only_frame(std::string_view id) {
  static constexpr std::array<std::string_view, 9> kIds{"TMOO", "TSOA", "TSOP", "TSOT", "TSST",
                                                       "TDRL", "TDEN", "TDTG", "TPRO"};
  return std::find(kIds.begin(), kIds.end(), id) != kIds.end();
}

bool routes_as_item(FieldKind kind, TagKind primary, bool is_mpeg, bool v23_file) {
  const auto name = kind_name_in(kind, primary);
  if (!name) return false;
  if (is_mpeg && v23_file && v24_only_frame(*name)) return false;
  if (primary == TagKind::Id3v2 && frame_id_like(*name) && (*name)[0] != 'T') return is_mpeg && *name == "COMM";
  return true;
}

std::string touched_name(FieldKind kind, TagKind primary) {
  if (!vorbis_key(kind).empty()) return base::to_lower_full(vorbis_key(kind));
  if (auto name = kind_name_in(kind, primary)) return base::to_lower_full(*name);
  return base::to_lower_full(item_kind_name(kind));
}

std::optional<FieldKind> kind_read_from_vorbis_key(std::string_view key) {
  return kind_for_vorbis_key(to_upper_full(key));
}

std::string to_upper_full(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace tolvar::meta::tags

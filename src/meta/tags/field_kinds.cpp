#include "meta/tags/field_kinds.h"
#include "base/text.h"

#include <array>
#include <cctype>

namespace tolvar::meta::tags {
namespace {

using S = Id3Slot;

struct Row {
  FieldKind kind;
  std::string_view display;
  std::string_view vorbis;
  Id3Slot id3_slot;
  std::string_view id3;
  std::string_view mp4;
  bool mp4_freeform;
  std::string_view ape;
  std::string_view riff;
};

// One row per kind, in the order of FieldKind. Where two kinds share a key in
// a format (TEXT, TPUB, APE "Year"), lookups by key find the earlier one.
constexpr std::array<Row, kFieldKindCount> kRows{{
    {FieldKind::Album, "Album", "ALBUM", S::Frame, "TALB", "\xC2\xA9" "alb", false, "Album", "IPRD"},
    {FieldKind::SetSubtitle, "Disc Subtitle", "DISCSUBTITLE", S::Frame, "TSST", "DISCSUBTITLE", true, "DiscSubtitle", ""},
    {FieldKind::ContentGroup, "Grouping", "GROUPING", S::Frame, "TIT1", "\xC2\xA9" "grp", false, "Grouping", ""},
    {FieldKind::Title, "Title", "TITLE", S::Frame, "TIT2", "\xC2\xA9" "nam", false, "Title", "INAM"},
    {FieldKind::Subtitle, "Subtitle", "SUBTITLE", S::Frame, "TIT3", "SUBTITLE", true, "Subtitle", ""},
    {FieldKind::AlbumSort, "Album Sort Order", "ALBUMSORT", S::Frame, "TSOA", "soal", false, "ALBUMSORT", ""},
    {FieldKind::AlbumArtistSort, "Album Artist Sort Order", "ALBUMARTISTSORT", S::Frame, "TSO2", "soaa", false, "ALBUMARTISTSORT", ""},
    {FieldKind::TitleSort, "Title Sort Order", "TITLESORT", S::Frame, "TSOT", "sonm", false, "TITLESORT", ""},
    {FieldKind::ArtistSort, "Artist Sort Order", "ARTISTSORT", S::Frame, "TSOP", "soar", false, "ARTISTSORT", ""},
    {FieldKind::AlbumArtist, "Album Artist", "ALBUMARTIST", S::Frame, "TPE2", "aART", false, "Album Artist", ""},
    {FieldKind::AlbumArtists, "Album Artists", "ALBUMARTISTS", S::UserText, "ALBUMARTISTS", "ALBUMARTISTS", true, "Album Artists", ""},
    {FieldKind::Artist, "Artist", "ARTIST", S::Frame, "TPE1", "\xC2\xA9" "ART", false, "Artist", "IART"},
    {FieldKind::Artists, "Artists", "ARTISTS", S::UserText, "ARTISTS", "ARTISTS", true, "Artists", ""},
    {FieldKind::Arranger, "Arranger", "ARRANGER", S::InvolvedRole, "arranger", "", false, "Arranger", ""},
    {FieldKind::Writer, "Writer", "AUTHOR", S::Frame, "TEXT", "", false, "Writer", "IWRI"},
    {FieldKind::Composer, "Composer", "COMPOSER", S::Frame, "TCOM", "\xC2\xA9" "wrt", false, "Composer", "IMUS"},
    {FieldKind::Conductor, "Conductor", "CONDUCTOR", S::Frame, "TPE3", "CONDUCTOR", true, "Conductor", ""},
    {FieldKind::Director, "Director", "DIRECTOR", S::UserText, "DIRECTOR", "\xC2\xA9" "dir", false, "Director", ""},
    {FieldKind::Engineer, "Engineer", "ENGINEER", S::InvolvedRole, "engineer", "ENGINEER", true, "Engineer", "IENG"},
    {FieldKind::Lyricist, "Lyricist", "LYRICIST", S::Frame, "TEXT", "LYRICIST", true, "Lyricist", ""},
    {FieldKind::DjMixer, "DJ Mixer", "DJMIXER", S::InvolvedRole, "DJ-mix", "DJMIXER", true, "DJ Mixer", ""},
    {FieldKind::Mixer, "Mixer", "MIXER", S::InvolvedRole, "mix", "MIXER", true, "Mixer", ""},
    {FieldKind::Performer, "Performer", "PERFORMER", S::None, "", "", false, "Performer", ""},
    {FieldKind::Producer, "Producer", "PRODUCER", S::InvolvedRole, "producer", "PRODUCER", true, "Producer", "IPRO"},
    {FieldKind::Publisher, "Publisher", "PUBLISHER", S::Frame, "TPUB", "", false, "", ""},
    {FieldKind::Label, "Label", "LABEL", S::Frame, "TPUB", "LABEL", true, "Label", ""},
    {FieldKind::Remixer, "Remixer", "REMIXER", S::Frame, "TPE4", "REMIXER", true, "MixArtist", ""},
    {FieldKind::DiscNumber, "Disc Number", "DISCNUMBER", S::Frame, "TPOS", "disk", false, "Disc", ""},
    {FieldKind::DiscTotal, "Disc Total", "DISCTOTAL", S::None, "", "", false, "", ""},
    {FieldKind::TrackNumber, "Track Number", "TRACKNUMBER", S::Frame, "TRCK", "trkn", false, "Track", "IPRT"},
    {FieldKind::TrackTotal, "Track Total", "TRACKTOTAL", S::None, "", "", false, "", ""},
    {FieldKind::Rating, "Rating", "RATING", S::None, "", "", false, "Rating", ""},
    {FieldKind::RecordingDate, "Recording Date", "DATE", S::Frame, "TDRC", "\xC2\xA9" "day", false, "Year", "ICRD"},
    {FieldKind::Year, "Year", "YEAR", S::None, "", "", false, "Year", ""},
    {FieldKind::ReleaseDate, "Release Date", "RELEASEDATE", S::Frame, "TDRL", "RELEASEDATE", true, "ReleaseDate", ""},
    {FieldKind::OriginalDate, "Original Release Date", "ORIGINALDATE", S::Frame, "TDOR", "ORIGINALDATE", true, "OriginalDate", ""},
    {FieldKind::Isrc, "ISRC", "ISRC", S::Frame, "TSRC", "ISRC", true, "ISRC", ""},
    {FieldKind::Barcode, "Barcode", "BARCODE", S::UserText, "BARCODE", "BARCODE", true, "Barcode", ""},
    {FieldKind::AcoustIdId, "AcoustID", "ACOUSTID_ID", S::UserText, "Acoustid Id", "Acoustid Id", true, "ACOUSTID_ID", ""},
    {FieldKind::AcoustIdFingerprint, "AcoustID Fingerprint", "ACOUSTID_FINGERPRINT", S::UserText, "Acoustid Fingerprint", "Acoustid Fingerprint", true, "ACOUSTID_FINGERPRINT", ""},
    {FieldKind::CatalogNumber, "Catalog Number", "CATALOGNUMBER", S::UserText, "CATALOGNUMBER", "CATALOGNUMBER", true, "CatalogNumber", ""},
    {FieldKind::Work, "Work", "WORK", S::UserText, "WORK", "\xC2\xA9" "wrk", false, "Work", ""},
    {FieldKind::MovementName, "Movement Name", "MOVEMENTNAME", S::Frame, "MVNM", "\xC2\xA9" "mvn", false, "MovementName", ""},
    {FieldKind::Movement, "Movement", "MOVEMENT", S::Frame, "MVIN", "\xC2\xA9" "mvi", false, "Movement", ""},
    {FieldKind::MovementTotal, "Movement Total", "MOVEMENTTOTAL", S::None, "", "\xC2\xA9" "mvc", false, "MovementTotal", ""},
    {FieldKind::ReleaseCountry, "Release Country", "RELEASECOUNTRY", S::UserText, "MusicBrainz Album Release Country", "MusicBrainz Album Release Country", true, "RELEASECOUNTRY", ""},
    {FieldKind::MusicBrainzRecordingId, "MusicBrainz Recording Id", "MUSICBRAINZ_TRACKID", S::MusicBrainzUfid, "http://musicbrainz.org", "MusicBrainz Track Id", true, "MUSICBRAINZ_TRACKID", ""},
    {FieldKind::MusicBrainzReleaseTrackId, "MusicBrainz Release Track Id", "MUSICBRAINZ_RELEASETRACKID", S::UserText, "MusicBrainz Release Track Id", "MusicBrainz Release Track Id", true, "MUSICBRAINZ_RELEASETRACKID", ""},
    {FieldKind::MusicBrainzReleaseId, "MusicBrainz Release Id", "MUSICBRAINZ_ALBUMID", S::UserText, "MusicBrainz Album Id", "MusicBrainz Album Id", true, "MUSICBRAINZ_ALBUMID", ""},
    {FieldKind::MusicBrainzReleaseGroupId, "MusicBrainz Release Group Id", "MUSICBRAINZ_RELEASEGROUPID", S::UserText, "MusicBrainz Release Group Id", "MusicBrainz Release Group Id", true, "MUSICBRAINZ_RELEASEGROUPID", ""},
    {FieldKind::MusicBrainzArtistId, "MusicBrainz Artist Id", "MUSICBRAINZ_ARTISTID", S::UserText, "MusicBrainz Artist Id", "MusicBrainz Artist Id", true, "MUSICBRAINZ_ARTISTID", ""},
    {FieldKind::MusicBrainzAlbumArtistId, "MusicBrainz Album Artist Id", "MUSICBRAINZ_ALBUMARTISTID", S::UserText, "MusicBrainz Album Artist Id", "MusicBrainz Album Artist Id", true, "MUSICBRAINZ_ALBUMARTISTID", ""},
    {FieldKind::MusicBrainzWorkId, "MusicBrainz Work Id", "MUSICBRAINZ_WORKID", S::UserText, "MusicBrainz Work Id", "MusicBrainz Work Id", true, "MUSICBRAINZ_WORKID", ""},
    {FieldKind::ReleaseType, "Release Type", "RELEASETYPE", S::UserText, "MusicBrainz Album Type", "MusicBrainz Album Type", true, "MUSICBRAINZ_ALBUMTYPE", ""},
    {FieldKind::Compilation, "Compilation", "COMPILATION", S::Frame, "TCMP", "cpil", false, "Compilation", ""},
    {FieldKind::Media, "Media", "MEDIA", S::Frame, "TMED", "MEDIA", true, "Media", ""},
    {FieldKind::EncodedBy, "Encoded By", "ENCODEDBY", S::Frame, "TENC", "", false, "EncodedBy", ""},
    {FieldKind::Encoder, "Encoder", "ENCODER", S::Frame, "TSSE", "\xC2\xA9" "too", false, "Encoder", "ISFT"},
    {FieldKind::EncoderSettings, "Encoder Settings", "ENCODING", S::None, "", "", false, "", ""},
    {FieldKind::ReplayGainAlbumGain, "ReplayGain Album Gain", "REPLAYGAIN_ALBUM_GAIN", S::UserText, "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_GAIN", true, "REPLAYGAIN_ALBUM_GAIN", ""},
    {FieldKind::ReplayGainAlbumPeak, "ReplayGain Album Peak", "REPLAYGAIN_ALBUM_PEAK", S::UserText, "REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_ALBUM_PEAK", true, "REPLAYGAIN_ALBUM_PEAK", ""},
    {FieldKind::ReplayGainTrackGain, "ReplayGain Track Gain", "REPLAYGAIN_TRACK_GAIN", S::UserText, "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_GAIN", true, "REPLAYGAIN_TRACK_GAIN", ""},
    {FieldKind::ReplayGainTrackPeak, "ReplayGain Track Peak", "REPLAYGAIN_TRACK_PEAK", S::UserText, "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_TRACK_PEAK", true, "REPLAYGAIN_TRACK_PEAK", ""},
    {FieldKind::R128TrackGain, "R128 Track Gain", "R128_TRACK_GAIN", S::None, "", "", false, "", ""},
    {FieldKind::R128AlbumGain, "R128 Album Gain", "R128_ALBUM_GAIN", S::None, "", "", false, "", ""},
    {FieldKind::Genre, "Genre", "GENRE", S::Frame, "TCON", "\xC2\xA9" "gen", false, "Genre", "IGNR"},
    {FieldKind::InitialKey, "Initial Key", "INITIALKEY", S::Frame, "TKEY", "initialkey", true, "InitialKey", ""},
    {FieldKind::Color, "Color", "COLOR", S::None, "", "", false, "", ""},
    {FieldKind::Mood, "Mood", "MOOD", S::Frame, "TMOO", "MOOD", true, "Mood", ""},
    {FieldKind::Bpm, "BPM", "BPM", S::None, "", "", false, "BPM", ""},
    {FieldKind::Copyright, "Copyright", "COPYRIGHT", S::Frame, "TCOP", "cprt", false, "Copyright", "ICOP"},
    {FieldKind::License, "License", "LICENSE", S::UserText, "LICENSE", "LICENSE", true, "License", ""},
    {FieldKind::Comment, "Comment", "COMMENT", S::Frame, "COMM", "\xC2\xA9" "cmt", false, "Comment", "ICMT"},
    {FieldKind::Description, "Description", "DESCRIPTION", S::None, "", "desc", false, "", ""},
    {FieldKind::Language, "Language", "LANGUAGE", S::Frame, "TLAN", "LANGUAGE", true, "Language", "ILNG"},
    {FieldKind::Script, "Script", "SCRIPT", S::UserText, "SCRIPT", "SCRIPT", true, "Script", ""},
    {FieldKind::Lyrics, "Lyrics", "LYRICS", S::Frame, "USLT", "\xC2\xA9" "lyr", false, "Lyrics", ""},
    {FieldKind::UnsyncedLyrics, "Unsynced Lyrics", "UNSYNCEDLYRICS", S::None, "", "", false, "", ""},
    {FieldKind::OriginalAlbum, "Original Album", "", S::Frame, "TOAL", "", false, "", ""},
    {FieldKind::OriginalArtist, "Original Artist", "", S::Frame, "TOPE", "", false, "", ""},
    {FieldKind::OriginalLyricist, "Original Lyricist", "", S::Frame, "TOLY", "", false, "", ""},
    {FieldKind::ComposerSort, "Composer Sort Order", "", S::Frame, "TSOC", "soco", false, "", ""},
    {FieldKind::RadioStationName, "Radio Station Name", "", S::Frame, "TRSN", "", false, "", ""},
    {FieldKind::RadioStationOwner, "Radio Station Owner", "", S::Frame, "TRSO", "", false, "", ""},
    {FieldKind::FileOwner, "File Owner", "", S::Frame, "TOWN", "", false, "", ""},
    {FieldKind::TaggingTime, "Tagging Time", "", S::Frame, "TDTG", "", false, "", ""},
    {FieldKind::Length, "Length", "", S::Frame, "TLEN", "", false, "", "TLEN"},
    {FieldKind::OriginalFileName, "Original File Name", "", S::Frame, "TOFN", "", false, "", ""},
    {FieldKind::EncodingTime, "Encoding Time", "", S::Frame, "TDEN", "", false, "", ""},
    {FieldKind::AudioFileUrl, "Audio File URL", "", S::Frame, "WOAF", "", false, "", ""},
    {FieldKind::AudioSourceUrl, "Audio Source URL", "", S::Frame, "WOAS", "", false, "", ""},
    {FieldKind::CommercialInfoUrl, "Commercial Information URL", "", S::Frame, "WCOM", "", false, "", ""},
    {FieldKind::CopyrightUrl, "Copyright URL", "", S::Frame, "WCOP", "", false, "", ""},
    {FieldKind::ArtistUrl, "Artist URL", "", S::Frame, "WOAR", "", false, "", ""},
    {FieldKind::RadioStationUrl, "Radio Station URL", "", S::Frame, "WORS", "", false, "", ""},
    {FieldKind::PaymentUrl, "Payment URL", "", S::Frame, "WPAY", "", false, "", ""},
    {FieldKind::PublisherUrl, "Publisher URL", "", S::Frame, "WPUB", "", false, "", ""},
    {FieldKind::IntegerBpm, "Integer BPM", "", S::Frame, "TBPM", "tmpo", false, "", ""},
    {FieldKind::PodcastDescription, "Podcast Description", "", S::Frame, "TDES", "ldes", false, "", ""},
    {FieldKind::PodcastCategory, "Podcast Category", "", S::Frame, "TCAT", "catg", false, "", ""},
    {FieldKind::PodcastUrl, "Podcast URL", "", S::Frame, "WFED", "purl", false, "", ""},
    {FieldKind::PodcastGlobalId, "Podcast Global Unique Id", "", S::Frame, "TGID", "egid", false, "", ""},
    {FieldKind::PodcastKeywords, "Podcast Keywords", "", S::Frame, "TKWD", "keyw", false, "", ""},
    {FieldKind::AppleContentGroup, "Apple Content Group", "", S::Frame, "GRP1", "", false, "", ""},
    {FieldKind::Podcast, "Podcast", "", S::Frame, "PCST", "pcst", false, "", ""},
    {FieldKind::ParentalAdvisory, "Parental Advisory", "", S::UserText, "ITUNESADVISORY", "rtng", false, "", ""},
    {FieldKind::ShowName, "Show Name", "", S::None, "", "tvsh", false, "", ""},
    {FieldKind::ShowNameSort, "Show Name Sort Order", "", S::None, "", "sosn", false, "", ""},
    {FieldKind::AppleXid, "Apple XID", "", S::None, "", "xid ", false, "", ""},
}};

constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_in_order(), "one row per FieldKind, in its order");

const Row& row(FieldKind k) { return kRows[static_cast<std::size_t>(k)]; }

bool iequal(std::string_view a, std::string_view b) {
  return base::ascii_iequal(a, b);
}

template <class Pred>
std::optional<FieldKind> first_where(Pred pred) {
  for (const Row& r : kRows) {
    if (pred(r)) return r.kind;
  }
  return std::nullopt;
}

}  // namespace

std::string_view vorbis_key(FieldKind kind) { return row(kind).vorbis; }

std::string_view format_key(FieldKind kind, TagFormat format) {
  const Row& r = row(kind);
  switch (format) {
    case TagFormat::Id3v2: return r.id3;
    case TagFormat::Vorbis: return r.vorbis;
    case TagFormat::Mp4: return r.mp4;
    case TagFormat::Ape: return r.ape;
    case TagFormat::RiffInfo: return r.riff;
  }
  return {};
}

Id3Slot id3_slot(FieldKind kind) { return row(kind).id3_slot; }
bool mp4_is_freeform(FieldKind kind) { return row(kind).mp4_freeform; }
std::string_view display_name(FieldKind kind) { return row(kind).display; }

std::string item_key(FieldKind kind, TagFormat own_format) {
  std::string_view k = vorbis_key(kind);
  if (k.empty()) k = format_key(kind, own_format);
  if (k.empty()) k = display_name(kind);
  return base::ascii_lower(k);
}

std::optional<FieldKind> kind_for_vorbis_key(std::string_view upper_key) {
  if (upper_key.empty()) return std::nullopt;
  return first_where([&](const Row& r) { return r.vorbis == upper_key; });
}

std::optional<FieldKind> kind_for_id3_frame(std::string_view frame_id) {
  if (frame_id.empty()) return std::nullopt;
  return first_where([&](const Row& r) { return r.id3_slot == S::Frame && r.id3 == frame_id; });
}

std::optional<FieldKind> kind_for_id3_user_text(std::string_view description) {
  if (description.empty()) return std::nullopt;
  return first_where([&](const Row& r) { return r.id3_slot == S::UserText && iequal(r.id3, description); });
}

std::optional<FieldKind> kind_for_id3_role(std::string_view role) {
  if (role.empty()) return std::nullopt;
  return first_where([&](const Row& r) { return r.id3_slot == S::InvolvedRole && iequal(r.id3, role); });
}

std::optional<FieldKind> kind_for_mp4_atom(std::string_view atom) {
  if (atom.empty()) return std::nullopt;
  return first_where([&](const Row& r) { return !r.mp4_freeform && r.mp4 == atom; });
}

std::optional<FieldKind> kind_for_mp4_freeform(std::string_view mean, std::string_view name) {
  if (mean != "com.apple.iTunes" || name.empty()) return std::nullopt;
  return first_where([&](const Row& r) { return r.mp4_freeform && iequal(r.mp4, name); });
}

std::optional<FieldKind> kind_for_ape_key(std::string_view key) {
  if (key.empty()) return std::nullopt;
  return first_where([&](const Row& r) { return iequal(r.ape, key); });
}

std::optional<FieldKind> kind_for_riff_id(std::string_view id) {
  if (id.empty()) return std::nullopt;
  return first_where([&](const Row& r) { return r.riff == id; });
}

}  // namespace tolvar::meta::tags

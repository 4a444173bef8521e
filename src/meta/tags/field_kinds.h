#pragma once
// The generic field kinds that tag items are sorted into, with each kind's key
// in every tag format we read. Our own table rather than the tag library's
// property map: its keys differ from the ones the rest of the program keys on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar::meta::tags {

enum class FieldKind : std::uint8_t {
  Album,
  SetSubtitle,
  ContentGroup,
  Title,
  Subtitle,
  AlbumSort,
  AlbumArtistSort,
  TitleSort,
  ArtistSort,
  AlbumArtist,
  AlbumArtists,
  Artist,
  Artists,
  Arranger,
  Writer,
  Composer,
  Conductor,
  Director,
  Engineer,
  Lyricist,
  DjMixer,
  Mixer,
  Performer,
  Producer,
  Publisher,
  Label,
  Remixer,
  DiscNumber,
  DiscTotal,
  TrackNumber,
  TrackTotal,
  Rating,
  RecordingDate,
  Year,
  ReleaseDate,
  OriginalDate,
  Isrc,
  Barcode,
  AcoustIdId,
  AcoustIdFingerprint,
  CatalogNumber,
  Work,
  MovementName,
  Movement,
  MovementTotal,
  ReleaseCountry,
  MusicBrainzRecordingId,
  MusicBrainzReleaseTrackId,
  MusicBrainzReleaseId,
  MusicBrainzReleaseGroupId,
  MusicBrainzArtistId,
  MusicBrainzAlbumArtistId,
  MusicBrainzWorkId,
  ReleaseType,
  Compilation,
  Media,
  EncodedBy,
  Encoder,
  EncoderSettings,
  ReplayGainAlbumGain,
  ReplayGainAlbumPeak,
  ReplayGainTrackGain,
  ReplayGainTrackPeak,
  R128TrackGain,
  R128AlbumGain,
  Genre,
  InitialKey,
  Color,
  Mood,
  Bpm,
  Copyright,
  License,
  Comment,
  Description,
  Language,
  Script,
  Lyrics,
  UnsyncedLyrics,
  // Kinds without a Vorbis comment name: their key is the format's own.
  OriginalAlbum,
  OriginalArtist,
  OriginalLyricist,
  ComposerSort,
  RadioStationName,
  RadioStationOwner,
  FileOwner,
  TaggingTime,
  Length,
  OriginalFileName,
  EncodingTime,
  AudioFileUrl,
  AudioSourceUrl,
  CommercialInfoUrl,
  CopyrightUrl,
  ArtistUrl,
  RadioStationUrl,
  PaymentUrl,
  PublisherUrl,
  IntegerBpm,
  PodcastDescription,
  PodcastCategory,
  PodcastUrl,
  PodcastGlobalId,
  PodcastKeywords,
  AppleContentGroup,
  Podcast,
  ParentalAdvisory,
  ShowName,
  ShowNameSort,
  AppleXid,
};

inline constexpr std::size_t kFieldKindCount = static_cast<std::size_t>(FieldKind::AppleXid) + 1;

// The tag formats whose keys the table knows.
enum class TagFormat : std::uint8_t { Id3v2, Vorbis, Mp4, Ape, RiffInfo };

// How a kind is stored in ID3v2: a frame of its own, a user text frame
// (TXXX) with a description, a role in the involved-people list (TIPL), or
// the MusicBrainz unique file identifier (UFID).
enum class Id3Slot : std::uint8_t { None, Frame, UserText, InvolvedRole, MusicBrainzUfid };

// The Vorbis comment name in upper case ("ALBUM"), or empty.
std::string_view vorbis_key(FieldKind kind);
// The kind's key in one format: a frame ID, TXXX description, TIPL role, MP4
// atom name (freeform atoms as their name alone, see mp4_is_freeform), APE key
// or RIFF INFO ID; empty when the kind has none there.
std::string_view format_key(FieldKind kind, TagFormat format);
Id3Slot id3_slot(FieldKind kind);
// Whether the kind's MP4 key names a freeform atom under "com.apple.iTunes".
bool mp4_is_freeform(FieldKind kind);
std::string_view display_name(FieldKind kind);

// The key text an item of this kind carries: the Vorbis name, else the
// format's own key, else the display name; always in lower case.
std::string item_key(FieldKind kind, TagFormat own_format);

// The first kind (in list order) whose Vorbis name equals `upper_key`.
std::optional<FieldKind> kind_for_vorbis_key(std::string_view upper_key);
// Lookups by a format's own key. Frame IDs, MP4 atom names and RIFF IDs match
// exactly; TXXX descriptions, TIPL roles, freeform names and APE keys without
// regard to ASCII letter case.
std::optional<FieldKind> kind_for_id3_frame(std::string_view frame_id);
std::optional<FieldKind> kind_for_id3_user_text(std::string_view description);
std::optional<FieldKind> kind_for_id3_role(std::string_view role);
std::optional<FieldKind> kind_for_mp4_atom(std::string_view atom);
std::optional<FieldKind> kind_for_mp4_freeform(std::string_view mean, std::string_view name);
std::optional<FieldKind> kind_for_ape_key(std::string_view key);
std::optional<FieldKind> kind_for_riff_id(std::string_view id);

}  // namespace tolvar::meta::tags

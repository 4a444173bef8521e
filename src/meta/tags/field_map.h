#pragma once
// Where each of a song's values lands in a file when we write tags: the item
// kind a field key stands for, each kind's name in the tag formats we write,
// custom fields for everything else, and which fields go in as items. The
// kinds and their keys are the reading table's (field_kinds.h); this adds the
// few places where a write names a kind differently.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "meta/tags/field_kinds.h"

namespace tolvar::meta::tags {

// The kinds of tag block a file can carry, named as messages show them.
enum class TagKind : std::uint8_t { Id3v2, Id3v1, Ape, VorbisComments, Mp4Ilst, RiffInfo, AiffText };
std::string_view tag_kind_name(TagKind kind);

// The file formats the writer knows, by the probe's reading of the name.
enum class AudioFormat : std::uint8_t {
  Mpeg,
  Aac,
  Aiff,
  Wav,
  Flac,
  OggOpus,
  OggVorbis,
  Speex,
  Mp4,
  Ape,
  Musepack,
  WavPack,
};

// The kind of block the writer writes into for a format.
TagKind primary_kind(AudioFormat format);

// The item kind a field key of the program stands for (whole, lower-case
// keys such as "catalognumber"); none for every other key.
std::optional<FieldKind> field_key_kind(std::string_view key);

// The kind's name in one kind of block: a frame ID (four characters) or a
// TXXX description in ID3v2 ("TIPL" for the involvement roles, "UFID" for the
// recording id), the comment name in Vorbis comments, an atom or
// "----:mean:name" in MP4, the item key in APE. None where the format has no
// place for the kind.
std::optional<std::string> kind_name_in(FieldKind kind, TagKind block);

// The role of a kind stored in the ID3v2 involvement list, or empty.
std::string_view tipl_role(FieldKind kind);

// How messages name the kinds the writer uses ("TrackTitle", "AlbumTitle").
std::string_view item_kind_name(FieldKind kind);

// A value written under a name of its own rather than as a known item.
struct CustomField {
  std::string key;          // upper case: the Vorbis comment name
  std::string description;  // the TXXX description and the MP4 free-form name
  std::string value;
  friend bool operator==(const CustomField&, const CustomField&) = default;
};

CustomField custom_field(std::string_view field_key, std::string value);

// Keys the writer never writes, wherever they turn up in a field list.
bool never_written(std::string_view key);

// ID3v2.4 frames that a version 2.3 MP3 gets as TXXX frames instead.
bool v24_only_frame(std::string_view frame_id);

// Whether a field with an item kind goes into the new tag as an item (else
// it becomes a custom field). `v23_file`: an MPEG file whose ID3v2 tag was
// version 2.2 or 2.3 before the write.
bool routes_as_item(FieldKind kind, TagKind primary, bool is_mpeg, bool v23_file);

// The lower-case name a write touches for a kind: its Vorbis comment name,
// else its name in the primary block, else its own name.
std::string touched_name(FieldKind kind, TagKind primary);

// The kind whose Vorbis comment name the text is, upper-cased in full.
std::optional<FieldKind> kind_read_from_vorbis_key(std::string_view key);

// Full Unicode upper-casing.
std::string to_upper_full(std::string_view text);

}  // namespace tolvar::meta::tags

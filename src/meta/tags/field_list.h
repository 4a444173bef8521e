#pragma once
// From a song's flat list of detail fields to what a tag write does with
// them: the keys the user emptied (removed from the file), the fields that go
// in as items of known kinds, the custom fields written under names of their
// own, the track and disc numbers carried over from the file, and the names a
// write touches (which the check of the file's own values leaves out).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/tags/derived_fields.h"
#include "meta/tags/field_map.h"
#include "meta/tags/tag_items.h"

namespace tolvar::meta::tags {

// The tag a write builds before it is merged into the file's own: items of
// known kinds in the order they were put in.
struct NewItem {
  FieldKind kind;
  std::string value;
  friend bool operator==(const NewItem&, const NewItem&) = default;
};

struct NewTag {
  TagKind kind = TagKind::Id3v2;
  std::vector<NewItem> items;

  bool holds(FieldKind k) const;
  const std::string* first(FieldKind k) const;
  void push(FieldKind k, std::string value) { items.push_back(NewItem{k, std::move(value)}); }
  void remove(FieldKind k);
};

struct GenericField {
  std::string value;
  std::string key;
  FieldKind kind;
  friend bool operator==(const GenericField&, const GenericField&) = default;
};

struct FieldList {
  std::vector<std::string> cleared;
  std::vector<GenericField> generic;
  // The fields of no known kind, then the derived ones.
  std::vector<CustomField> custom;
  // The rows kept for writing, in their order.
  std::vector<FieldRow> kept;
};

// Blank: empty once Unicode white space is trimmed from both ends.
bool is_blank(std::string_view text);

// Keys the user emptied: rows of the source "You" with a blank value and no
// row of the same key with a value; in row order, neighbouring repeats once.
std::vector<std::string> cleared_keys(const std::vector<FieldRow>& rows);

// Cleared keys, generic and custom fields; the derived fields of the text
// tags are appended to the custom fields.
FieldList build_field_list(const std::vector<FieldRow>& rows, const std::vector<TextTagRow>& tags);

// Takes every custom "GENRE" field out; a value whose genre key is new joins
// the genres, trimmed.
void take_genre_fields(std::vector<CustomField>& custom, std::vector<std::string>& genres);

// The custom fields of one key (compared byte for byte): the first
// description of the key and every value in order.
struct CustomGroup {
  std::string key;
  std::string description;
  std::vector<std::string> values;
  friend bool operator==(const CustomGroup&, const CustomGroup&) = default;
};
std::vector<CustomGroup> group_custom_fields(const std::vector<CustomField>& custom);

// Whether a number pair of the new tag has its total but not its number, so
// that the file's own number must be looked up.
bool needs_number_carry_over(const NewTag& tag);

struct CarriedNumbers {
  bool track = false;
  bool disc = false;
};

// Puts the file's own track or disc number in where the new tag has only a
// total; MPEG and MP4 files lose a total that has no number. `file_block`:
// the items of the file's block of the primary kind, none when there is none
// or it can't be read.
CarriedNumbers carry_numbers_over(NewTag& tag, AudioFormat format, const std::vector<std::string>& cleared,
                                  const std::optional<TagBlock>& file_block);

// The lower-case names a text stands for in a file: itself trimmed and
// lower-cased, and the touched name of the kind it names as a Vorbis key.
std::vector<std::string> lookup_names(std::string_view text, TagKind primary);

// Everything the write sets or clears, sorted, each once.
std::vector<std::string> touched_names(const NewTag& tag, const CarriedNumbers& carried,
                                       const std::vector<std::string>& cleared,
                                       const std::vector<CustomField>& custom);

}  // namespace tolvar::meta::tags

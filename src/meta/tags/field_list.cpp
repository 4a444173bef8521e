#include "meta/tags/field_list.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "tagkey/genre_key.h"

namespace tolvar::meta::tags {
namespace {

// The keys a cleared key also stands for when deciding which rows to keep.
std::string_view as_cleared(std::string_view key) {
  if (key == "disctotal") return "totaldiscs";
  if (key == "tracktotal") return "totaltracks";
  return key;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The part before the first "/", trimmed, as an unsigned 32-bit number of
// decimal digits only.
std::optional<std::uint32_t> number_part(std::string_view old) {
  const std::string_view part = base::trim_white_space(old.substr(0, old.find('/')));
  if (part.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

}  // namespace

bool NewTag::holds(FieldKind k) const {
  return std::any_of(items.begin(), items.end(), [&](const NewItem& i) { return i.kind == k; });
}

const std::string* NewTag::first(FieldKind k) const {
  for (const auto& i : items) {
    if (i.kind == k) return &i.value;
  }
  return nullptr;
}

void NewTag::remove(FieldKind k) {
  std::erase_if(items, [&](const NewItem& i) { return i.kind == k; });
}

bool is_blank(std::string_view text) { return base::trim_white_space(text).empty(); }

std::vector<std::string> cleared_keys(const std::vector<FieldRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    if (row.source != "You" || !is_blank(row.value)) continue;
    const bool has_value = std::any_of(rows.begin(), rows.end(),
                                       [&](const FieldRow& other) { return other.field == row.field && !is_blank(other.value); });
    if (has_value) continue;
    if (!out.empty() && out.back() == row.field) continue;
    out.push_back(row.field);
  }
  return out;
}

FieldList build_field_list(const std::vector<FieldRow>& rows, const std::vector<TextTagRow>& tags) {
  FieldList list;
  list.cleared = cleared_keys(rows);
  for (const auto& row : rows) {
    if (is_blank(row.value) || contains(list.cleared, as_cleared(row.field))) continue;
    list.kept.push_back(row);
  }

  for (const auto& row : list.kept) {
    const std::string& key = row.field;
    if (never_written(key)) continue;
    if (auto kind = field_key_kind(key)) {
      list.generic.push_back(GenericField{row.value, key, *kind});
    } else if (key.size() >= 10 && key.starts_with("performer:")) {
      list.generic.push_back(
          GenericField{fmt::format("{} ({})", row.value, key.substr(10)), "performer", FieldKind::Performer});
    } else {
      list.custom.push_back(custom_field(key, row.value));
    }
  }

  const DerivedFields derived = derived_fields(list.kept, tags);
  if (derived.decade) list.custom.push_back(custom_field("decade", *derived.decade));
  if (derived.country) list.custom.push_back(custom_field("country", *derived.country));
  for (const auto& s : derived.styles) list.custom.push_back(custom_field("style", s));
  for (const auto& m : derived.moods) list.custom.push_back(custom_field("mood", m));
  return list;
}

void take_genre_fields(std::vector<CustomField>& custom, std::vector<std::string>& genres) {
  std::vector<CustomField> rest;
  for (auto& field : custom) {
    if (field.key != "GENRE") {
      rest.push_back(std::move(field));
      continue;
    }
    const std::string_view value = base::trim_white_space(field.value);
    if (value.empty()) continue;
    const std::string key = tagkey::genre_key(value);
    const bool known = std::any_of(genres.begin(), genres.end(), [&](const std::string& g) { return tagkey::genre_key(g) == key; });
    if (!known) genres.emplace_back(value);
  }
  custom = std::move(rest);
}

std::vector<CustomGroup> group_custom_fields(const std::vector<CustomField>& custom) {
  std::vector<CustomGroup> groups;
  for (const auto& field : custom) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const CustomGroup& g) { return g.key == field.key; });
    if (it == groups.end()) {
      groups.push_back(CustomGroup{field.key, field.description, {field.value}});
    } else {
      it->values.push_back(field.value);
    }
  }
  return groups;
}

bool needs_number_carry_over(const NewTag& tag) {
  return (tag.holds(FieldKind::TrackTotal) && !tag.holds(FieldKind::TrackNumber)) ||
         (tag.holds(FieldKind::DiscTotal) && !tag.holds(FieldKind::DiscNumber));
}

CarriedNumbers carry_numbers_over(NewTag& tag, AudioFormat format, const std::vector<std::string>& cleared,
                                  const std::optional<TagBlock>& file_block) {
  CarriedNumbers carried;
  const bool strict = format == AudioFormat::Mpeg || format == AudioFormat::Mp4;
  auto carry = [&](FieldKind number, FieldKind total, bool& marked) {
    if (!tag.holds(total) || tag.holds(number)) return;
    const bool number_cleared = std::any_of(cleared.begin(), cleared.end(),
                                            [&](const std::string& key) { return field_key_kind(key) == number; });
    const std::string* old = nullptr;
    if (file_block) {
      for (const auto& item : *file_block) {
        if (item.kind == number) {
          old = &item.value;
          break;
        }
      }
    }
    std::optional<std::uint32_t> n;
    if (!number_cleared && old != nullptr && (strict || old->find('/') != std::string::npos)) n = number_part(*old);
    if (n) {
      tag.push(number, std::to_string(*n));
      marked = true;
    } else if (strict) {
      // No total is written without its number.
      tag.remove(total);
    }
  };
  carry(FieldKind::TrackNumber, FieldKind::TrackTotal, carried.track);
  carry(FieldKind::DiscNumber, FieldKind::DiscTotal, carried.disc);
  return carried;
}

std::vector<std::string> lookup_names(std::string_view text, TagKind primary) {
  const std::string_view trimmed = base::trim_white_space(text);
  std::vector<std::string> out{base::to_lower_full(trimmed)};
  if (auto kind = kind_read_from_vorbis_key(trimmed)) out.push_back(touched_name(*kind, primary));
  return out;
}

std::vector<std::string> touched_names(const NewTag& tag, const CarriedNumbers& carried,
                                       const std::vector<std::string>& cleared,
                                       const std::vector<CustomField>& custom) {
  const TagKind primary = tag.kind;
  std::vector<std::string> out;
  auto add = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names) out.emplace_back(n);
  };
  auto add_all = [&](std::vector<std::string> names) {
    for (auto& n : names) out.push_back(std::move(n));
  };

  for (const auto& item : tag.items) out.push_back(touched_name(item.kind, primary));
  if (tag.holds(FieldKind::RecordingDate)) add({"date", "year", "tdat", "time", "trda"});
  if (tag.holds(FieldKind::OriginalDate)) add({"originaldate", "originalyear", "tory"});
  if (tag.holds(FieldKind::TrackNumber)) add({"tracknumber"});
  if (tag.holds(FieldKind::TrackTotal)) {
    add({"tracktotal", "totaltracks"});
    if (carried.track) add({"tracknumber"});
  }
  if (tag.holds(FieldKind::DiscTotal)) {
    add({"disctotal", "totaldiscs"});
    if (carried.disc) add({"discnumber"});
  }
  if (tag.holds(FieldKind::DiscNumber)) add({"discnumber"});

  for (const auto& key : cleared) {
    const CustomField field = custom_field(key, "");
    add_all(lookup_names(field.key, primary));
    add_all(lookup_names(field.description, primary));
    if (auto kind = field_key_kind(key)) {
      out.push_back(touched_name(*kind, primary));
      if (*kind == FieldKind::DiscNumber) add({"disctotal", "totaldiscs", "discnumber"});
      if (*kind == FieldKind::DiscTotal) add({"disctotal", "totaldiscs"});
      if (*kind == FieldKind::TrackTotal) add({"tracktotal", "totaltracks"});
    }
  }
  for (const auto& field : custom) {
    add_all(lookup_names(field.key, primary));
    add_all(lookup_names(field.description, primary));
  }
  add_all(lookup_names("TOLVAR_TAGS", primary));
  if (primary == TagKind::Mp4Ilst) add_all(lookup_names("tags", primary));

  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tolvar::meta::tags

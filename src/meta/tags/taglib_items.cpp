#include "meta/tags/taglib_items.h"

#include <taglib/apetag.h>
#include <taglib/infotag.h>
#include <taglib/mp4tag.h>
#include <taglib/tag.h>
#include <taglib/xiphcomment.h>

#include <optional>
#include <utility>

#include "meta/tags/taglib_glue.h"

namespace tolvar::meta::tags {

TagBlock xiph_items(const TagLib::Ogg::XiphComment& xiph) {
  TagBlock block;
  for (const auto& [key, values] : xiph.fieldListMap()) {
    for (const auto& v : values) block.push_back(item_from_key_value(utf8(key), utf8(v)));
  }
  return block;
}

TagBlock ape_items(const TagLib::APE::Tag& ape) {
  TagBlock block;
  const auto& map = ape.itemListMap();
  for (const auto& [upper, item] : map) {
    if (item.type() == TagLib::APE::Item::Binary) continue;
    if (auto kind = kind_for_ape_key(utf8(item.key()))) {
      for (const auto& v : item.values()) block.push_back(item_of_kind(*kind, TagFormat::Ape, utf8(v)));
    }
  }
  for (const auto& [upper, item] : map) {
    if (item.type() == TagLib::APE::Item::Binary) continue;
    const std::string key = utf8(item.key());
    if (kind_for_ape_key(key)) continue;
    for (const auto& v : item.values()) {
      for (auto& part : split_nul(utf8(v))) block.push_back(item_from_key_value(key, std::move(part)));
    }
  }
  return block;
}

TagBlock basic_items(const TagLib::Tag& tag) {
  TagBlock block;
  auto add = [&](FieldKind kind, const TagLib::String& s) {
    if (!s.isEmpty()) block.push_back(item_of_kind(kind, TagFormat::Vorbis, utf8(s)));
  };
  add(FieldKind::Title, tag.title());
  add(FieldKind::Artist, tag.artist());
  add(FieldKind::Album, tag.album());
  if (tag.year() > 0) block.push_back(item_of_kind(FieldKind::Year, TagFormat::Vorbis, std::to_string(tag.year())));
  add(FieldKind::Comment, tag.comment());
  if (tag.track() > 0)
    block.push_back(item_of_kind(FieldKind::TrackNumber, TagFormat::Vorbis, std::to_string(tag.track())));
  add(FieldKind::Genre, tag.genre());
  return block;
}

TagBlock riff_info_items(const TagLib::RIFF::Info::Tag& info) {
  TagBlock block;
  for (const auto& [id, value] : info.fieldListMap()) {
    if (auto kind = kind_for_riff_id(std::string(id.data(), id.size()))) {
      block.push_back(item_of_kind(*kind, TagFormat::RiffInfo, utf8(value)));
    }
  }
  return block;
}

TagBlock mp4_items(const TagLib::MP4::Tag& mp4) {
  TagBlock block;
  const auto& map = mp4.itemMap();
  auto add = [&](FieldKind kind, std::string v) { block.push_back(item_of_kind(kind, TagFormat::Mp4, std::move(v))); };
  auto pair = [&](FieldKind number, FieldKind total, const TagLib::MP4::Item& item) {
    auto p = item.toIntPair();
    if (p.first > 0) add(number, std::to_string(p.first));
    if (p.second > 0) add(total, std::to_string(p.second));
  };
  // Splits "----:mean:name".
  auto freeform = [](const std::string& key) -> std::optional<std::pair<std::string, std::string>> {
    if (key.rfind("----:", 0) != 0) return std::nullopt;
    auto colon = key.find(':', 5);
    if (colon == std::string::npos) return std::nullopt;
    return std::pair{key.substr(5, colon - 5), key.substr(colon + 1)};
  };

  for (const auto& [k, item] : map) {
    const std::string key = utf8(k);
    if (auto ff = freeform(key)) {
      if (auto kind = kind_for_mp4_freeform(ff->first, ff->second)) {
        for (const auto& s : item.toStringList()) add(*kind, utf8(s));
      }
    } else if (key == "trkn") {
      pair(FieldKind::TrackNumber, FieldKind::TrackTotal, item);
    } else if (key == "disk") {
      pair(FieldKind::DiscNumber, FieldKind::DiscTotal, item);
    } else if (key == "tmpo") {
      add(FieldKind::IntegerBpm, std::to_string(item.toInt()));
    } else if (key == "cpil" || key == "pcst") {
      add(key == "cpil" ? FieldKind::Compilation : FieldKind::Podcast, item.toBool() ? "1" : "0");
    } else if (key == "rtng") {
      add(FieldKind::ParentalAdvisory, std::to_string(static_cast<unsigned>(item.toByte())));
    } else if (auto kind = kind_for_mp4_atom(key)) {
      for (const auto& s : item.toStringList()) add(*kind, utf8(s));
    }
  }
  for (const auto& [k, item] : map) {
    auto ff = freeform(utf8(k));
    if (!ff || kind_for_mp4_freeform(ff->first, ff->second)) continue;
    const std::string key = (ff->first == "com.tolvar" && ff->second == "tags") ? "tolvar_tags" : ff->second;
    for (const auto& s : item.toStringList()) block.push_back(item_from_key_value(key, utf8(s)));
  }
  return block;
}

}  // namespace tolvar::meta::tags

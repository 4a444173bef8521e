#include "meta/tags/comment_merge.h"

#include <taglib/apetag.h>
#include <taglib/mp4tag.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "meta/tags/id3v2_merge.h"
#include "meta/tags/taglib_glue.h"

namespace tolvar::meta::tags {

namespace {

constexpr std::string_view kSharedKey = "TOLVAR_TAGS";
constexpr std::string_view kSharedMp4 = "----:com.tolvar:tags";
constexpr std::string_view kItunes = "----:com.apple.iTunes:";

TagLib::String tl(std::string_view s) { return TagLib::String(std::string(s), TagLib::String::UTF8); }

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A count as the MP4 number atoms hold it; none for anything but digits.
std::optional<int> small_number(std::string_view text) {
  const std::string_view s = base::trim_white_space(text);
  if (s.empty() || s.size() > 9) return std::nullopt;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

using Mp4Items = std::vector<std::pair<std::string, TagLib::MP4::Item>>;

void put_item(Mp4Items& items, const std::string& key, TagLib::MP4::Item item) {
  for (auto& [k, v] : items) {
    if (k == key) {
      v = std::move(item);
      return;
    }
  }
  items.emplace_back(key, std::move(item));
}

Mp4Items mp4_items_of(const NewTag& tag) {
  Mp4Items items;
  std::vector<std::pair<std::string, TagLib::StringList>> texts;
  std::vector<std::string> order;
  auto pair_item = [&](FieldKind number, FieldKind total) -> std::optional<TagLib::MP4::Item> {
    const std::string* n = tag.first(number);
    const std::string* t = tag.first(total);
    const auto nn = n ? small_number(*n) : std::nullopt;
    const auto tt = t ? small_number(*t) : std::nullopt;
    if (!nn) return std::nullopt;
    return TagLib::MP4::Item(*nn, tt.value_or(0));
  };
  for (const auto& item : tag.items) {
    const auto name = kind_name_in(item.kind, TagKind::Mp4Ilst);
    if (!name) continue;
    if (std::find(order.begin(), order.end(), *name) == order.end()) order.push_back(*name);
    if (*name == "trkn" || *name == "disk") continue;
    auto it = std::find_if(texts.begin(), texts.end(), [&](const auto& t) { return t.first == *name; });
    if (it == texts.end()) {
      texts.emplace_back(*name, TagLib::StringList(tl(item.value)));
    } else {
      it->second.append(tl(item.value));
    }
  }
  for (const auto& name : order) {
    if (name == "trkn" || name == "disk") {
      auto item = name == "trkn" ? pair_item(FieldKind::TrackNumber, FieldKind::TrackTotal)
                                 : pair_item(FieldKind::DiscNumber, FieldKind::DiscTotal);
      if (item) items.emplace_back(name, *item);
      continue;
    }
    auto it = std::find_if(texts.begin(), texts.end(), [&](const auto& t) { return t.first == name; });
    items.emplace_back(name, TagLib::MP4::Item(it->second));
  }
  return items;
}

// The total of a number pair, set to 0 (the pair removed when it holds no
// number pair).
void zero_total(TagLib::MP4::Tag& mp4, const char* key) {
  if (!mp4.contains(key)) return;
  const TagLib::MP4::Item item = mp4.item(key);
  if (!item.isValid()) {
    mp4.removeItem(key);
    return;
  }
  const auto pair = item.toIntPair();
  mp4.setItem(key, TagLib::MP4::Item(pair.first, 0));
}

std::string number_text(const NewTag& tag, FieldKind number, FieldKind total, const std::optional<std::string>& old) {
  const std::string* n = tag.first(number);
  if (n == nullptr) return {};
  if (const std::string* t = tag.first(total)) return *n + "/" + *t;
  return merge_total(*n, old);
}

// The first value of a comment, when the block has one.
std::optional<std::string> first_comment(const TagLib::Ogg::XiphComment& xiph, std::string_view key) {
  const auto& map = xiph.fieldListMap();
  auto it = map.find(tl(key).upper());
  if (it == map.end() || it->second.isEmpty()) return std::nullopt;
  return utf8(it->second.front());
}

// A number comment without its "/total" tail ("3/12" becomes "3").
void strip_comment_total(TagLib::Ogg::XiphComment& xiph, std::string_view key) {
  const auto text = first_comment(xiph, key);
  if (!text || text->find('/') == std::string::npos) return;
  const std::string_view number = base::trim_white_space(std::string_view(*text).substr(0, text->find('/')));
  xiph.removeFields(tl(key));
  if (!number.empty()) xiph.addField(tl(key), tl(number), false);
}

// The tag library reads a vendor string but has no way to set one; its own
// parser, reached through a derived class, takes the block again with ours.
struct VendorSetter : TagLib::Ogg::XiphComment {
  static void set(TagLib::Ogg::XiphComment& xiph, std::string_view vendor) {
    const TagLib::ByteVector old = xiph.render(false);
    const unsigned old_length = old.toUInt(0, false);
    TagLib::ByteVector data = TagLib::ByteVector::fromUInt(static_cast<unsigned>(vendor.size()), false);
    data.append(TagLib::ByteVector(vendor.data(), static_cast<unsigned>(vendor.size())));
    data.append(old.mid(4 + old_length));
    xiph.removeAllFields();
    xiph.removeAllPictures();
    (xiph.*(&VendorSetter::parse))(data);
  }
};

void strip_ape_total(TagLib::APE::Tag& ape, const std::string& key) {
  const auto& map = ape.itemListMap();
  auto it = map.find(tl(key).upper());
  if (it == map.end()) return;
  const std::string text = utf8(it->second.toString());
  const auto slash = text.find('/');
  if (slash == std::string::npos) return;
  const std::string_view number = base::trim_white_space(std::string_view(text).substr(0, slash));
  ape.removeItem(tl(key));
  if (!number.empty()) ape.addValue(tl(key), tl(number), true);
}

}  // namespace

std::vector<Comment> build_vorbis_block(const NewTag& tag, const std::vector<std::string>& shared_entries,
                                        const std::vector<CustomGroup>& groups) {
  std::vector<Comment> block;
  for (const auto& item : tag.items) {
    if (auto name = kind_name_in(item.kind, TagKind::VorbisComments)) block.emplace_back(*name, item.value);
  }
  for (const auto& entry : shared_entries) block.emplace_back(std::string(kSharedKey), entry);
  for (const auto& g : groups) {
    for (const auto& v : g.values) block.emplace_back(g.key, v);
  }
  return block;
}

void clear_vorbis_keys(TagLib::Ogg::XiphComment& xiph, const std::vector<std::string>& cleared) {
  for (const auto& key : cleared) {
    xiph.removeFields(tl(custom_field(key, "").key));
    if (auto kind = field_key_kind(key)) {
      if (auto name = kind_name_in(*kind, TagKind::VorbisComments)) xiph.removeFields(tl(*name));
      // A total also lives in its number's comment as "3/12".
      if (*kind == FieldKind::TrackTotal) strip_comment_total(xiph, vorbis_key(FieldKind::TrackNumber));
      if (*kind == FieldKind::DiscTotal) strip_comment_total(xiph, vorbis_key(FieldKind::DiscNumber));
    }
  }
}

void merge_vorbis(TagLib::Ogg::XiphComment& xiph, std::vector<Comment> block) {
  // A new number without a total keeps the total the file wrote after its
  // own number ("3/12" with track 7 gives "7/12"), as the ID3v2 and MP4
  // merges do; a total of its own in the block wins.
  auto holds = [&](std::string_view key) {
    return std::any_of(block.begin(), block.end(), [&](const Comment& c) { return ascii_upper(c.first) == key; });
  };
  for (const auto& [number, total] : {std::pair{FieldKind::TrackNumber, FieldKind::TrackTotal},
                                      std::pair{FieldKind::DiscNumber, FieldKind::DiscTotal}}) {
    const std::string_view key = vorbis_key(number);
    if (holds(vorbis_key(total))) continue;
    const auto old = first_comment(xiph, key);
    for (auto& [k, value] : block) {
      if (ascii_upper(k) == key) value = merge_total(value, old);
    }
  }
  // The tag library keys comments in ASCII upper case, so its removals by
  // key already ignore letter case.
  xiph.removeFields(tl(kSharedKey));
  std::vector<std::string> seen;
  for (const auto& [key, value] : block) {
    const std::string upper = ascii_upper(key);
    if (std::find(seen.begin(), seen.end(), upper) != seen.end()) continue;
    seen.push_back(upper);
    xiph.removeFields(tl(key));
  }
  for (const auto& [key, value] : block) xiph.addField(tl(key), tl(value), false);
  if (base::trim_white_space(utf8(xiph.vendorID())).empty()) VendorSetter::set(xiph, "Tolvar");
}

void replace_vorbis_kinds(TagLib::Ogg::XiphComment& xiph, const NewTag& tag, const std::vector<std::string>& cleared) {
  const std::vector<Comment> block = build_vorbis_block(tag, {}, {});
  for (const auto& [key, value] : block) xiph.removeFields(tl(key));
  for (const auto& key : cleared) {
    const auto kind = field_key_kind(key);
    if (!kind || *kind == FieldKind::Comment) continue;
    if (auto name = kind_name_in(*kind, TagKind::VorbisComments)) xiph.removeFields(tl(*name));
    if (*kind == FieldKind::DiscNumber) xiph.removeFields(tl(vorbis_key(FieldKind::DiscTotal)));
  }
  for (const auto& [key, value] : block) xiph.addField(tl(key), tl(value), false);
}

void clear_mp4_keys(TagLib::MP4::Tag& mp4, const std::vector<std::string>& cleared) {
  for (const auto& key : cleared) {
    const CustomField field = custom_field(key, "");
    mp4.removeItem(tl(std::string(kItunes) + field.description));
    mp4.removeItem(tl(std::string(kItunes) + field.key));
    const auto kind = field_key_kind(key);
    if (!kind) continue;
    switch (*kind) {
      case FieldKind::DiscNumber: mp4.removeItem("disk"); break;
      case FieldKind::DiscTotal: zero_total(mp4, "disk"); break;
      case FieldKind::TrackTotal: zero_total(mp4, "trkn"); break;
      default:
        if (auto name = kind_name_in(*kind, TagKind::Mp4Ilst)) mp4.removeItem(tl(*name));
        break;
    }
  }
}

void merge_mp4(TagLib::MP4::Tag& mp4, const NewTag& tag, const std::vector<std::string>& shared_entries,
               const std::vector<CustomGroup>& groups) {
  Mp4Items items = mp4_items_of(tag);
  if (!shared_entries.empty()) {
    TagLib::StringList entries;
    for (const auto& e : shared_entries) entries.append(tl(e));
    put_item(items, std::string(kSharedMp4), TagLib::MP4::Item(entries));
  }
  for (const auto& g : groups) {
    TagLib::StringList values;
    for (const auto& v : g.values) values.append(tl(v));
    put_item(items, std::string(kItunes) + g.description, TagLib::MP4::Item(values));
  }

  auto total_of = [&](const char* key) {
    return mp4.contains(key) ? mp4.item(key).toIntPair().second : 0;
  };
  const int old_track_total = total_of("trkn");
  const int old_disc_total = total_of("disk");
  mp4.removeItem(tl(kSharedMp4));
  for (const auto& [key, item] : items) mp4.removeItem(tl(key));
  for (const auto& [key, item] : items) mp4.setItem(tl(key), item);

  auto keep_total = [&](const char* key, int old_total) {
    auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.first == key; });
    if (it == items.end() || old_total == 0) return;
    const auto pair = it->second.toIntPair();
    if (pair.second == 0) mp4.setItem(key, TagLib::MP4::Item(pair.first, old_total));
  };
  keep_total("trkn", old_track_total);
  keep_total("disk", old_disc_total);
}

void replace_ape_kinds(TagLib::APE::Tag& ape, const NewTag& tag, const std::vector<std::string>& cleared) {
  auto old_text = [&](const std::string& key) -> std::optional<std::string> {
    const auto& map = ape.itemListMap();
    auto it = map.find(tl(key).upper());
    if (it == map.end()) return std::nullopt;
    return utf8(it->second.toString());
  };
  const std::string track_key = *kind_name_in(FieldKind::TrackNumber, TagKind::Ape);
  const std::string disc_key = *kind_name_in(FieldKind::DiscNumber, TagKind::Ape);
  const auto old_track = old_text(track_key);
  const auto old_disc = old_text(disc_key);

  for (const auto& item : tag.items) {
    if (auto name = kind_name_in(item.kind, TagKind::Ape)) ape.removeItem(tl(*name));
  }
  for (const auto& key : cleared) {
    const auto kind = field_key_kind(key);
    if (!kind || *kind == FieldKind::Comment) continue;
    if (*kind == FieldKind::TrackTotal) {
      strip_ape_total(ape, track_key);
    } else if (*kind == FieldKind::DiscTotal) {
      strip_ape_total(ape, disc_key);
    } else if (auto name = kind_name_in(*kind, TagKind::Ape)) {
      ape.removeItem(tl(*name));
    }
  }
  bool track_done = false;
  bool disc_done = false;
  for (const auto& item : tag.items) {
    const auto name = kind_name_in(item.kind, TagKind::Ape);
    if (!name) continue;
    if (*name == track_key || *name == disc_key) {
      const bool track = *name == track_key;
      bool& done = track ? track_done : disc_done;
      if (done) continue;
      done = true;
      const std::string text = track ? number_text(tag, FieldKind::TrackNumber, FieldKind::TrackTotal, old_track)
                                     : number_text(tag, FieldKind::DiscNumber, FieldKind::DiscTotal, old_disc);
      if (!text.empty()) ape.addValue(tl(*name), tl(text), true);
      continue;
    }
    ape.addValue(tl(*name), tl(item.value), false);
  }
}

}  // namespace tolvar::meta::tags

#include "meta/tags/file_tags.h"

#include <algorithm>
#include <iostream>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text.h"
#include "meta/tags/id3_bytes.h"

namespace tolvar::meta::tags {
namespace {

std::vector<FileTagItem> merge(const std::vector<TagBlock>& blocks) {
  std::vector<FileTagItem> kept;
  std::unordered_set<std::string> keys;
  for (const TagBlock& block : blocks) {
    std::vector<std::string> added;
    for (const FileTagItem& item : block) {
      if (keys.contains(item.key)) continue;
      kept.push_back(item);
      added.push_back(item.key);
    }
    // Repeats within one block all count; only later blocks are shadowed.
    keys.insert(added.begin(), added.end());
  }
  return kept;
}

// Text kept once, in first-seen order. A tag can hold tens of thousands of
// values, so the repeats are found by hashing, not by searching the list.
class SeenOnce {
 public:
  bool first_time(std::string_view a, std::string_view b = {}) {
    std::string key;
    key.reserve(a.size() + 1 + b.size());
    key.append(a).push_back('\0');
    key.append(b);
    return seen_.insert(std::move(key)).second;
  }

 private:
  std::unordered_set<std::string> seen_;
};

std::optional<std::string> first_of(const std::vector<std::string>& values) {
  if (values.empty()) return std::nullopt;
  return values.front();
}

// A signed decimal number: an optional sign, then digits only, in range.
std::optional<std::int64_t> signed_number(std::string_view text) {
  text = base::trim_white_space(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Built on the negative side so INT64_MIN fits.
    if (n < (INT64_MIN + d) / 10) return std::nullopt;
    n = n * 10 - d;
  }
  if (!negative) {
    if (n == INT64_MIN) return std::nullopt;
    n = -n;
  }
  return n;
}

std::optional<std::string_view> text_tag_kind(const FileTagItem& item) {
  if (item.kind) {
    switch (*item.kind) {
      case FieldKind::Arranger:
      case FieldKind::Writer:
      case FieldKind::Composer:
      case FieldKind::Conductor:
      case FieldKind::Lyricist:
      case FieldKind::Producer: return "credit";
      case FieldKind::Genre: return "genre";
      case FieldKind::Mood: return "tag";
      default: break;
    }
  }
  if (item.key == "style") return "style";
  return std::nullopt;
}

}  // namespace

std::vector<std::string> tag_values(const std::vector<FileTagItem>& items, FieldKind kind) {
  std::vector<std::string> out;
  SeenOnce seen;
  for (const FileTagItem& item : items) {
    if (item.kind != kind) continue;
    std::string v(trim_ws(item.value));
    if (v.empty() || !seen.first_time(v)) continue;
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<std::string> joined_tag_value(const std::vector<FileTagItem>& items, FieldKind kind) {
  const auto values = tag_values(items, kind);
  if (values.empty()) return std::nullopt;
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += "; ";
    out += v;
  }
  return out;
}

std::vector<std::string> display_tag_values(const std::vector<FileTagItem>& items, std::string_view key) {
  constexpr std::size_t kShown = 280;
  std::vector<std::string> out;
  for (const FileTagItem& item : items) {
    if (item.key != key) continue;
    std::string text;
    std::size_t chars = 0;
    bool cut = false;
    std::size_t i = 0;
    bool gap = false;
    while (i < item.value.size()) {
      const char32_t c = base::next_char(item.value, i);
      if (base::is_white_space(c)) {
        gap = !text.empty();
        continue;
      }
      if (gap) {
        if (chars == kShown) {
          cut = true;
          break;
        }
        text.push_back(' ');
        ++chars;
        gap = false;
      }
      if (chars == kShown) {
        cut = true;
        break;
      }
      base::append_char(text, c);
      ++chars;
    }
    if (text.empty()) continue;
    if (cut) text += "\xe2\x80\xa6";  // U+2026
    out.push_back(std::move(text));
  }
  return out;
}

std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> number_and_total(
    std::optional<std::string_view> text) {
  if (!text) return {std::nullopt, std::nullopt};
  const auto slash = text->find('/');
  if (slash == std::string_view::npos) return {signed_number(*text), std::nullopt};
  std::string_view total = text->substr(slash + 1);
  total = total.substr(0, total.find('/'));
  return {signed_number(text->substr(0, slash)), signed_number(total)};
}

FileTags file_tags_from_blocks(const std::vector<TagBlock>& blocks) {
  const std::vector<FileTagItem> items = merge(blocks);
  FileTags tags;
  tags.title = first_of(tag_values(items, FieldKind::Title));
  tags.artist = joined_tag_value(items, FieldKind::Artist);
  tags.album = first_of(tag_values(items, FieldKind::Album));
  tags.album_artist = joined_tag_value(items, FieldKind::AlbumArtist);
  if (auto v = first_of(tag_values(items, FieldKind::TrackNumber))) tags.track = leading_number(*v);
  if (auto v = first_of(tag_values(items, FieldKind::DiscNumber))) tags.disc = leading_number(*v);

  SeenOnce seen_tags;
  SeenOnce seen_pairs;
  for (const FileTagItem& item : items) {
    const std::string_view value = trim_ws(item.value);
    if (value.empty()) continue;
    if (auto kind = text_tag_kind(item)) {
      std::size_t start = 0;
      while (start <= value.size()) {
        std::size_t cut = value.find_first_of(std::string_view("\0,;", 3), start);
        if (cut == std::string_view::npos) cut = value.size();
        std::string piece(trim_ws(value.substr(start, cut - start)));
        TextTagItem tag{std::string(*kind), std::move(piece)};
        if (!tag.name.empty() && seen_tags.first_time(tag.kind, tag.name)) tags.text_tags.push_back(std::move(tag));
        start = cut + 1;
      }
    }
    if (seen_pairs.first_time(item.key, value)) tags.pairs.emplace_back(item.key, std::string(value));
  }

  auto has_key = [&](std::string_view key) {
    return std::any_of(tags.pairs.begin(), tags.pairs.end(), [&](const auto& p) { return p.first == key; });
  };
  if (!has_key("date")) {
    auto year = std::find_if(tags.pairs.begin(), tags.pairs.end(), [](const auto& p) { return p.first == "year"; });
    if (year != tags.pairs.end()) tags.pairs.emplace_back("date", year->second);
  }
  return tags;
}

FileTags read_file_tags(const std::filesystem::path& path, bool read_length, bool keep_stored) {
  auto read = read_tag_blocks(path, read_length, keep_stored);
  if (read) {
    FileTags tags = file_tags_from_blocks(read->blocks);
    tags.has_length = read->has_length;
    tags.length = read->length;
    return tags;
  }
  auto v1 = read_id3v1_direct(path);
  std::cerr << fmt::format("filetags: {}: {}{}\n", path.string(), read.error(), v1 ? " (using its ID3v1)" : "");
  std::vector<TagBlock> blocks;
  if (v1) blocks.push_back(id3v1_direct_items(*v1));
  FileTags tags = file_tags_from_blocks(blocks);
  tags.error = read.error();
  return tags;
}

FileTags read_file_tags_plain(const std::filesystem::path& path) { return read_file_tags(path, false, false); }

}  // namespace tolvar::meta::tags

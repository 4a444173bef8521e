#include "engine/tags/form_text.h"

#include <charconv>

#include <fmt/format.h>

#include "base/text.h"
#include "core/settings/settings_texts.h"
#include "tagkey/genre_key.h"

namespace tolvar::engine::tags {

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes the "-" itself, so the most negative number reads too.
  const std::string_view number = negative ? text.substr(text.size() - digits.size() - 1) : digits;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::string format_grouped(std::int64_t n) {
  if (n >= 0) return core::settings::group_thousands(static_cast<std::uint64_t>(n));
  const auto magnitude = static_cast<std::uint64_t>(-(n + 1)) + 1;
  return "-" + core::settings::group_thousands(magnitude);
}

bool text_matches_any(std::string_view query, const std::vector<std::string_view>& texts) {
  const std::string q = base::to_lower_full(base::trim_white_space(query));
  if (q.empty()) return true;
  std::vector<std::string> lower;
  lower.reserve(texts.size());
  for (const auto t : texts) lower.push_back(base::to_lower_full(t));
  for (const auto& t : lower) {
    if (t.find(q) != std::string::npos) return true;
  }
  if (lower.empty()) return false;
  // Word by word: each word somewhere, not necessarily in the same text.
  std::size_t i = 0;
  while (i < q.size()) {
    std::size_t next = i;
    if (base::is_white_space(base::next_char(q, next))) {
      i = next;
      continue;
    }
    std::size_t end = i;
    while (end < q.size()) {
      std::size_t after = end;
      if (base::is_white_space(base::next_char(q, after))) break;
      end = after;
    }
    const std::string_view word(q.data() + i, end - i);
    bool found = false;
    for (const auto& t : lower) {
      if (t.find(word) != std::string::npos) {
        found = true;
        break;
      }
    }
    if (!found) return false;
    i = end;
  }
  return true;
}

bool row_matches(std::string_view query, const std::vector<std::string_view>& texts) {
  return text_matches_any(query, texts);
}

std::string generic_tag_label(std::string_view key) {
  if (const auto colon = key.find(':'); colon != std::string_view::npos) {
    return fmt::format("{} ({})", base::capitalise_first(key.substr(colon + 1)), key.substr(0, colon));
  }
  if (key.starts_with("lastfm_")) {
    key.remove_prefix(7);
  } else if (key.starts_with("discogs_")) {
    key.remove_prefix(8);
  }
  std::string out(key);
  for (auto& c : out) {
    if (c == '_') c = ' ';
  }
  return base::capitalise_first(out);
}

std::vector<std::string> source_names(const std::vector<std::string>& codes) {
  std::vector<std::string> out;
  out.reserve(codes.size());
  for (const auto& c : codes) out.push_back(c == "MB" ? "MusicBrainz" : c == "DC" ? "Discogs" : "Last.fm");
  return out;
}

std::optional<std::string> common_or_mixed(const std::vector<std::optional<std::string>>& values) {
  if (values.empty()) return std::nullopt;
  if (!values.front()) {
    for (const auto& v : values) {
      if (v) return "Mixed";
    }
    return std::nullopt;
  }
  for (const auto& v : values) {
    if (!v || *v != *values.front()) return "Mixed";
  }
  return values.front();
}

std::vector<SuggestionView> split_at_typed(const std::vector<std::pair<std::string, std::string>>& suggestions,
                                           std::string_view typed) {
  std::vector<SuggestionView> out;
  out.reserve(suggestions.size());
  for (const auto& [value, note] : suggestions) {
    const std::string lower = base::to_lower_full(value);
    std::size_t cut = 0;
    if (const auto at = lower.find(typed); at != std::string::npos) {
      cut = std::min(at + typed.size(), value.size());
      // Lower-casing can change byte lengths: step back to a boundary of the value.
      while (cut > 0 && cut < value.size() && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    }
    out.push_back({value.substr(0, cut), value.substr(cut), note});
  }
  return out;
}

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return base::to_lower_full(a) == base::to_lower_full(b);
}

}  // namespace

PillView file_value_pill(const FileValue& entry, const std::vector<SourceValue>& source_values,
                         std::string_view current) {
  std::string also;
  for (const auto& s : source_values) {
    if (same_ignoring_case(s.value, entry.value)) {
      also = " · also on " + join(source_names(s.sources), ", ");
      break;
    }
  }
  PillView pill;
  pill.text = entry.value;
  pill.meta = format_grouped(entry.count);
  pill.tip = fmt::format("{} {}{}", pill.meta, entry.count == 1 ? "listener" : "listeners", also);
  pill.kind = base::trim_white_space(entry.value) == base::trim_white_space(current) ? 0 : 1;
  return pill;
}

std::vector<BoxSuggestion> close_spellings(int /*box*/, const std::vector<TagLookupResult>& results,
                                           const std::vector<std::string>& chips, std::string_view typed) {
  std::vector<BoxSuggestion> out;
  for (const auto& r : results) {
    if (out.size() == 5) break;
    if (r.kind != 3) continue;
    bool chip = false;
    for (const auto& c : chips) chip = chip || tagkey::same_genre(r.name, c);
    if (!chip) out.push_back({r.name, "did you mean?"});
  }
  out.push_back({std::string(base::trim_white_space(typed)), "new"});
  return out;
}

}  // namespace tolvar::engine::tags

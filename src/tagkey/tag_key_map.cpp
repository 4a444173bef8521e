#include "tagkey/tag_key_map.h"

#include <algorithm>
#include <limits>

#include "tagkey/genre_key.h"
#include "base/text.h"

namespace tolvar::tagkey {

namespace {

// Weights are counts from many sources summed over a whole library; saturate
// rather than overflow.
std::int64_t add_weights(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

int kind_rank(KeyMatch::Kind k) { return static_cast<int>(k); }

void sort_candidates(std::vector<KeyCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const KeyCandidate& a, const KeyCandidate& b) {
    if (a.match.kind != b.match.kind) return kind_rank(a.match.kind) < kind_rank(b.match.kind);
    if (a.match.kind == KeyMatch::Kind::Fuzzy && a.match.distance != b.match.distance) {
      return a.match.distance < b.match.distance;
    }
    if (a.total != b.total) return a.total > b.total;
    // std::string compares bytes as unsigned, so this is plain byte order.
    return a.name < b.name;
  });
}

// The genre key of one piece of a folded name. Folding changes nothing in an
// ASCII piece of folded text (no capitals, no backquote, no white space), so
// only pieces beyond ASCII are folded again; the type-ahead runs this for
// every name in the map on each keystroke.
std::string piece_key(std::string_view piece) {
  const bool ascii = std::ranges::all_of(piece, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? detail::key_of_folded(piece) : genre_key(piece);
}

bool is_word_break(char c) { return c == ' ' || c == '-' || c == '/'; }

// Whether a word after the first of `name` has a key beginning with `key`, so
// "rock" finds "Alternative Rock" and "Post-Rock".
bool later_word_starts_with(std::string_view name, std::string_view key) {
  const std::string folded = fold_tag_text(name);
  const std::string_view f = folded;
  std::size_t i = 0;
  while (i < f.size() && !is_word_break(f[i])) ++i;  // the first word never counts
  while (i < f.size()) {
    const std::size_t start = ++i;
    while (i < f.size() && !is_word_break(f[i])) ++i;
    if (i > start && piece_key(f.substr(start, i - start)).starts_with(key)) return true;
  }
  return false;
}

}  // namespace

TagKeyMap::TagKeyMap(bool prefer_first) : prefer_first_(prefer_first) {}

TagKeyEntry& TagKeyMap::entry(std::string key) {
  if (auto it = index_.find(key); it != index_.end()) return entries_[it->second];
  index_.emplace(key, entries_.size());
  TagKeyEntry& e = entries_.emplace_back();
  e.key = std::move(key);
  return e;
}

void TagKeyMap::add(std::string_view spelling, std::int64_t weight, std::uint8_t sources) {
  std::string text = collapse_spaces(spelling);
  std::string key = genre_key(text);
  if (key.empty()) return;
  ++counter_;
  TagKeyEntry& e = entry(std::move(key));
  e.total = add_weights(e.total, std::max<std::int64_t>(weight, 0));
  e.sources |= sources;
  for (Spelling& s : e.spellings) {
    if (s.text == text) {
      s.weight = add_weights(s.weight, weight);
      return;
    }
  }
  e.spellings.push_back(Spelling{std::move(text), weight, counter_});
}

TagKeyEntry* TagKeyMap::set_display(std::string_view name, std::uint8_t sources) {
  std::string text = collapse_spaces(name);
  std::string key = genre_key(text);
  if (key.empty()) return nullptr;
  add(text, 0, sources);
  TagKeyEntry& e = entry(std::move(key));
  e.display = std::move(text);
  return &e;
}

const TagKeyEntry* TagKeyMap::get(std::string_view name) const {
  auto it = index_.find(genre_key(name));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

const std::string& TagKeyMap::display_name(const TagKeyEntry& e) const {
  if (e.display) return *e.display;
  if (e.spellings.empty()) return e.key;
  const Spelling* best = &e.spellings.front();
  for (const Spelling& s : e.spellings) {
    const bool better = prefer_first_ ? s.seq < best->seq
                                      : s.weight > best->weight || (s.weight == best->weight && s.seq < best->seq);
    if (better) best = &s;
  }
  return best->text;
}

KeyCandidate TagKeyMap::candidate(const TagKeyEntry& e, KeyMatch match) const {
  return KeyCandidate{display_name(e), e.key, e.total, e.spellings.size(), match, e.sources};
}

KeyResolution TagKeyMap::resolve(std::string_view name, const FuzzyConfig& config) const {
  std::string text = collapse_spaces(name);
  std::string key = genre_key(text);
  if (key.empty()) return {KeyResolution::Empty{}};
  if (auto it = index_.find(key); it != index_.end()) {
    const TagKeyEntry& e = entries_[it->second];
    return {KeyResolution::Known{display_name(e), e.key}};
  }

  const std::size_t key_chars = base::char_count(key);
  const std::size_t allowed = key_chars < config.min_chars ? 0 : detail::allowed_edits(key_chars, config);
  std::vector<KeyCandidate> candidates;
  if (allowed > 0) {
    const char32_t first = detail::first_char(key);
    for (const TagKeyEntry& e : entries_) {
      if (config.same_first_char && (e.key.empty() || detail::first_char(e.key) != first)) continue;
      if (auto d = within_edit_distance(key, e.key, allowed)) {
        candidates.push_back(candidate(e, KeyMatch::fuzzy(static_cast<std::uint8_t>(std::min<std::size_t>(*d, 255)))));
      }
    }
  }
  sort_candidates(candidates);
  if (candidates.size() > 5) candidates.resize(5);
  if (candidates.empty()) return {KeyResolution::Unknown{std::move(text), std::move(key)}};
  return {KeyResolution::Suggest{std::move(text), std::move(key), std::move(candidates)}};
}

std::vector<KeyCandidate> TagKeyMap::search(std::string_view query, std::size_t limit,
                                            const FuzzyConfig& config) const {
  std::vector<KeyCandidate> out;
  const std::string key = genre_key(query);
  if (limit == 0 || key.empty()) return out;
  // A single typed character would otherwise pull in every name with a word
  // that starts with it.
  const bool try_words = base::char_count(fold_tag_text(query)) >= 2;

  for (const TagKeyEntry& e : entries_) {
    if (e.key == key) {
      out.push_back(candidate(e, KeyMatch::exact()));
    } else if (e.key.starts_with(key)) {
      out.push_back(candidate(e, KeyMatch::prefix()));
    } else if (try_words && (std::ranges::any_of(e.spellings,
                                                 [&](const Spelling& s) { return later_word_starts_with(s.text, key); }) ||
                             (e.display && later_word_starts_with(*e.display, key)))) {
      out.push_back(candidate(e, KeyMatch::word()));
    } else if (auto [matched, distance] = fuzzy_key_match(key, e.key, config); matched) {
      out.push_back(candidate(e, KeyMatch::fuzzy(distance)));
    }
  }
  sort_candidates(out);
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace tolvar::tagkey

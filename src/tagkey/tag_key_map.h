#pragma once
// The tag keys seen, with every spelling of each, for lookup, typo-tolerant
// suggestions and type-ahead search. The caller owns the map; nothing here
// locks or does I/O.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tagkey/edit_distance.h"

namespace tolvar::tagkey {

struct Spelling {
  std::string text;          // as added, white space collapsed
  std::int64_t weight = 0;   // sum of the weights added for exactly this text
  std::uint64_t seq = 0;     // the map's counter when this text was first added
};

struct TagKeyEntry {
  std::string key;
  std::vector<Spelling> spellings;     // in the order first seen
  std::optional<std::string> display;  // overrides the spellings when set
  std::int64_t total = 0;              // sum of all weights, negatives as 0
  std::uint8_t sources = 0;            // OR of the callers' source bits
};

struct KeyMatch {
  enum class Kind : std::uint8_t { Exact, Prefix, Word, Fuzzy };

  Kind kind = Kind::Exact;
  std::uint8_t distance = 0;  // only for Fuzzy

  static KeyMatch exact() { return {Kind::Exact, 0}; }
  static KeyMatch prefix() { return {Kind::Prefix, 0}; }
  static KeyMatch word() { return {Kind::Word, 0}; }
  static KeyMatch fuzzy(std::uint8_t distance) { return {Kind::Fuzzy, distance}; }

  friend bool operator==(const KeyMatch&, const KeyMatch&) = default;
};

struct KeyCandidate {
  std::string name;  // the entry's display name
  std::string key;
  std::int64_t total = 0;
  std::size_t spellings = 0;
  KeyMatch match;
  std::uint8_t sources = 0;
};

// What a typed tag name resolves to.
struct KeyResolution {
  struct Known {
    std::string name;
    std::string key;
  };
  struct Suggest {
    std::string text;  // the typed name, white space collapsed
    std::string key;
    std::vector<KeyCandidate> candidates;  // one to five, best first
  };
  struct Unknown {
    std::string text;
    std::string key;
  };
  struct Empty {};

  std::variant<Known, Suggest, Unknown, Empty> value;
};

class TagKeyMap {
 public:
  // `prefer_first` names an entry after its first spelling rather than its
  // heaviest one.
  explicit TagKeyMap(bool prefer_first);

  // Adds a spelling under its genre key; a spelling with an empty key is
  // ignored. Negative weights count as 0 towards the entry's total.
  void add(std::string_view spelling, std::int64_t weight, std::uint8_t sources);

  // Adds the name with weight 0 and fixes it as its entry's display name.
  // Null when the name has an empty key; nothing changes then.
  TagKeyEntry* set_display(std::string_view name, std::uint8_t sources);

  // The entry with this key, appended empty when missing.
  TagKeyEntry& entry(std::string key);

  // The entry whose key is the genre key of name, or null.
  const TagKeyEntry* get(std::string_view name) const;

  KeyResolution resolve(std::string_view name, const FuzzyConfig& config) const;

  // Type-ahead: at most `limit` entries, best first.
  std::vector<KeyCandidate> search(std::string_view query, std::size_t limit, const FuzzyConfig& config) const;

  // The display name, else the first or heaviest spelling, else the key.
  const std::string& display_name(const TagKeyEntry& entry) const;

  const std::vector<TagKeyEntry>& entries() const { return entries_; }
  std::uint64_t counter() const { return counter_; }
  bool prefer_first() const { return prefer_first_; }

 private:
  KeyCandidate candidate(const TagKeyEntry& entry, KeyMatch match) const;

  std::vector<TagKeyEntry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
  std::uint64_t counter_ = 0;
  bool prefer_first_ = false;
};

}  // namespace tolvar::tagkey

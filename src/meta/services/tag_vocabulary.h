#pragma once
// The vocabulary of one tag kind (genre, mood, free tags) that the tag
// editor's boxes ask while the user types: type-ahead results, and what a
// typed tag should be entered as. Each handle guards itself with its own lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tagkey/tag_key_map.h"

namespace tolvar::meta::services {

// One type-ahead result; kind 3 is a close spelling of the typed text.
struct TagLookupResult {
  std::string name;
  std::int64_t uses = 0;
  std::uint8_t kind = 0;
  friend bool operator==(const TagLookupResult&, const TagLookupResult&) = default;
};
inline constexpr std::uint8_t kCloseSpelling = 3;

struct TagAnswer {
  enum class Kind : std::uint8_t {
    // Enter `spelling`: the known spelling, or a wholly new tag as typed
    // with its runs of blanks collapsed.
    Enter,
    // Not known as typed but close to known tags (`close`): ask first.
    Confirm,
    // Nothing to enter.
    Refuse,
  };
  Kind kind = Kind::Refuse;
  std::string spelling;
  std::vector<TagLookupResult> close;
};

class TagVocabulary {
 public:
  TagVocabulary(const std::vector<std::string>& seed, std::string kind);

  const std::string& kind() const { return kind_; }
  // Type-ahead for `query`: at most `limit` results, best first; close
  // spellings carry kind 3.
  std::vector<TagLookupResult> lookup(std::string_view query, std::size_t limit) const;
  TagAnswer answer(std::string_view typed) const;

 private:
  std::string kind_;
  mutable std::mutex lock_;
  tagkey::TagKeyMap names_;
};

// The handle a tag box's lookup uses, seeded with the names of one kind
// ("genre", "mood" or "tags") the library already holds.
std::shared_ptr<TagVocabulary> new_tag_lookup(const std::vector<std::string>& seed, std::string kind);

// What a typed tag should be entered as, under the vocabulary's own lock.
TagAnswer tolvar_tags_locked(const TagVocabulary& vocabulary, std::string_view typed);

}  // namespace tolvar::meta::services

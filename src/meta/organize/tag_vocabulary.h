#pragma once
// The tag names the library knows (genres, styles, moods, credits...), each
// counted under its canonical key with its spellings, for suggestions while
// the user types and for the To Do checks that compare names.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "tagkey/tag_key_map.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::organize {

// Where a spelling came from.
inline constexpr std::uint8_t kFromLibraryTags = 1;
inline constexpr std::uint8_t kFromSharedVocabulary = 2;
inline constexpr std::uint8_t kFromCrowdTags = kFromLibraryTags | kFromSharedVocabulary;

// The vocabulary of the given text-tag kinds: the library's text tags
// (without those fetched from MusicBrainz, Discogs, Last.fm and Spotify when
// `skip_outside`), then the shared crowd tags stored for its tracks, whose
// spelling is preferred.
base::Result<tagkey::TagKeyMap> vocab_from_library(core::store::Store& store, const std::vector<std::string>& kinds,
                                                   bool skip_outside, bool prefer_first);

struct PendingVocabEntry {
  std::string name;
  std::int64_t count = 0;
  bool preferred = false;
};

// A copy of the vocabulary with the shared vocabulary's pending entries in.
tagkey::TagKeyMap vocab_with_pending(const tagkey::TagKeyMap& vocabulary, const std::vector<PendingVocabEntry>& pending);

// The beginning of the suggestion that matches what the user typed
// (character by character, folded), and the rest; ("", suggestion) when it
// doesn't match.
std::pair<std::string, std::string> split_typed_prefix(std::string_view suggestion, std::string_view typed);

}  // namespace tolvar::meta::organize

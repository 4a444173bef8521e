#pragma once
// The one-line summary of an album's open issue, with the link that sends
// the user to the Tags screen, and two small list helpers the checks share.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meta/todo/todo_settings.h"

namespace tolvar::engine::tags {

struct IssueSummary {
  meta::todo::IssueKind kind = meta::todo::IssueKind::missing_tracks;
  std::uint64_t count = 0;   // the songs concerned
  std::uint64_t second = 0;  // missing or foreign songs, for the two kinds that need it
};

struct ReviewLabel {
  std::string label;
  std::string link;
  friend bool operator==(const ReviewLabel&, const ReviewLabel&) = default;
};

ReviewLabel review_label(const IssueSummary& issue);

// After trimming, a signed 64-bit whole number.
bool is_whole_number(std::string_view text);

// The name is in `offered` and not in `taken`.
bool newly_offered(const std::string& name, const std::set<std::string>& taken, const std::set<std::string>& offered);

std::map<std::string, std::size_t> occurrences(const std::vector<std::string>& texts);

}  // namespace tolvar::engine::tags

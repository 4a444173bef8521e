#pragma once
// An album's tracks split by disc, for the Inbox's disc headings and the
// checks that compare track numbers disc by disc.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvar::meta::todo {

struct DiscEntry {
  std::optional<std::uint64_t> number;
  std::optional<std::string> subtitle;
};

struct DiscGroup {
  std::vector<std::size_t> positions;  // into the album's tracks, ascending
  std::optional<std::string> title;
  std::uint64_t number = 0;  // 0: the album isn't split into discs
};

// A track without a number counts as disc 1. Two or more numbers give one
// group each, ascending, titled by the first subtitle met; otherwise one
// group of every track, numbered 0.
std::vector<DiscGroup> disc_groups(std::span<const DiscEntry> entries);

}  // namespace tolvar::meta::todo

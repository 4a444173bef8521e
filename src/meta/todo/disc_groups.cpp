#include "meta/todo/disc_groups.h"

#include <map>

namespace tolvar::meta::todo {

std::vector<DiscGroup> disc_groups(std::span<const DiscEntry> entries) {
  std::map<std::uint64_t, DiscGroup> by_number;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint64_t number = entries[i].number.value_or(1);
    DiscGroup& group = by_number[number];
    group.number = number;
    group.positions.push_back(i);
    if (!group.title && entries[i].subtitle) group.title = entries[i].subtitle;
  }
  if (by_number.size() >= 2) {
    std::vector<DiscGroup> groups;
    for (auto& [number, group] : by_number) groups.push_back(std::move(group));
    return groups;
  }
  DiscGroup whole;
  for (std::size_t i = 0; i < entries.size(); ++i) whole.positions.push_back(i);
  return {whole};
}

}  // namespace tolvar::meta::todo

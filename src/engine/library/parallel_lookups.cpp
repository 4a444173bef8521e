#include "engine/library/parallel_lookups.h"

#include <algorithm>

namespace tolvar::engine::library {

namespace {

// Runs the lookup into its slot; a failure leaves the slot as it was.
template <class T>
std::jthread run_into(const std::function<T()>& lookup, T& slot) {
  return std::jthread([&lookup, &slot] {
    if (!lookup) return;
    try {
      slot = lookup();
    } catch (...) {
      slot = T{};
    }
  });
}

}  // namespace

FoundSources find_sources_in_parallel(const SourceLookups& lookups) {
  FoundSources found;
  {
    std::jthread release = run_into(lookups.release_art, found.release_art);
    std::jthread group = run_into(lookups.group_art, found.group_art);
    std::jthread releases = run_into(lookups.group_releases, found.group_releases);
    std::jthread discogs = run_into(lookups.discogs_pictures, found.discogs_pictures);
  }  // all four end here
  return found;
}

std::vector<std::pair<std::size_t, std::size_t>> picture_slices(std::size_t n) {
  std::vector<std::pair<std::size_t, std::size_t>> slices;
  if (n == 0) return slices;
  const std::size_t size = std::max<std::size_t>((n + 11) / 12, 1);
  for (std::size_t first = 0; first < n; first += size) slices.emplace_back(first, std::min(size, n - first));
  return slices;
}

}  // namespace tolvar::engine::library

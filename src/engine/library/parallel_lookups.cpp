#include "engine/library/parallel_lookups.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/log.h"

namespace tolvar::engine::library {

namespace {

// Runs the lookup into its slot; a failure empties the slot.
template <class T>
void run_into(std::vector<std::jthread>& threads, const std::function<T()>& lookup, T& slot) {
  spawn_or_abort(threads, [&lookup, &slot] {
    if (!lookup) return;
    try {
      slot = lookup();
    } catch (...) {
      slot = T{};
    }
  });
}

}  // namespace

void spawn_or_abort(std::vector<std::jthread>& threads, std::function<void()> body) {
  try {
    threads.emplace_back(std::move(body));
  } catch (const std::system_error& e) {
    base::log_line(std::string("failed to spawn thread: ") + e.what());
    std::abort();
  }
}

FoundSources find_sources_in_parallel(const SourceLookups& lookups) {
  FoundSources found;
  {
    std::vector<std::jthread> threads;
    threads.reserve(4);
    run_into(threads, lookups.release_art, found.release_art);
    run_into(threads, lookups.group_art, found.group_art);
    run_into(threads, lookups.group_releases, found.group_releases);
    run_into(threads, lookups.discogs_pictures, found.discogs_pictures);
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

#pragma once
// How the album finder spreads its online lookups: its four source lookups
// at the same time, and its candidate pictures over at most twelve threads.
// Every thread lives only as long as the call; the call returns once all
// have ended.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tolvar::engine::library {

// The finder's four lookups; an empty one stands for an id that isn't known
// (none, or an empty list, at once).
struct SourceLookups {
  std::function<std::optional<nlohmann::json>()> release_art;  // the release's picture listing
  std::function<std::optional<nlohmann::json>()> group_art;    // the release group's picture listing
  std::function<std::vector<nlohmann::json>()> group_releases;
  std::function<std::vector<nlohmann::json>()> discogs_pictures;
};

struct FoundSources {
  std::optional<nlohmann::json> release_art;
  std::optional<nlohmann::json> group_art;
  std::vector<nlohmann::json> group_releases;
  std::vector<nlohmann::json> discogs_pictures;
};

// A lookup that fails unexpectedly empties only its own result.
FoundSources find_sources_in_parallel(const SourceLookups& lookups);

// Starts a lookup thread; a thread the system refuses is fatal, as the
// threads already started borrow the caller's data.
void spawn_or_abort(std::vector<std::jthread>& threads, std::function<void()> body);

// The consecutive slices (first index, count) `n` candidates are worked in:
// n/12 rounded up each, at least one, so at most twelve.
std::vector<std::pair<std::size_t, std::size_t>> picture_slices(std::size_t n);

// Runs `work` over every candidate, one thread per slice. When a slice
// fails unexpectedly, the call fails once every slice has ended.
template <class Candidate>
base::Result<void> fetch_pictures_in_parallel(std::span<Candidate> candidates,
                                              const std::function<void(Candidate&)>& work) {
  const auto slices = picture_slices(candidates.size());
  std::vector<std::exception_ptr> failures(slices.size());
  {
    std::vector<std::jthread> threads;
    threads.reserve(slices.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
      spawn_or_abort(threads, [&, i] {
        try {
          for (auto& candidate : candidates.subspan(slices[i].first, slices[i].second)) work(candidate);
        } catch (...) {
          failures[i] = std::current_exception();
        }
      });
    }
  }
  for (const auto& failure : failures) {
    if (!failure) continue;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return std::unexpected(base::Error(std::string("a picture lookup failed: ") + e.what()));
    } catch (...) {
      return std::unexpected(base::Error("a picture lookup failed"));
    }
  }
  return {};
}

}  // namespace tolvar::engine::library

#include "core/layout/galaxy_inputs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <compare>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "base/lap.h"
#include "base/parallelism.h"
#include "core/folders/folder_state.h"
#include "core/layout/dot_kernels.h"
#include "core/layout/knn.h"
#include "core/layout/worker_team.h"
#include "core/models/embed.h"
#include "core/store/store.h"
#include "core/store/text_vectors.h"

namespace tolvar::core::layout {

namespace {

using base::Result;

// Rows of one worker are taken this many at a time; every candidate chunk
// streams past such a block once (as the neighbour search does).
constexpr std::size_t kRowBlock = 64;
constexpr std::size_t kCandidateChunk = 96;
constexpr auto kFirstPoll = std::chrono::milliseconds(1);
constexpr auto kLongestPoll = std::chrono::milliseconds(50);

// The 7 best candidates so far, best first. Offered in ascending index, only
// a strictly greater similarity moves ahead, so ties keep the lower index.
struct Best {
  std::size_t index[kGuessNeighbours];
  float sim[kGuessNeighbours];
  std::size_t fill = 0;

  void offer(std::size_t c, float s) {
    std::size_t j;
    if (fill == kGuessNeighbours) {
      if (std::strong_order(s, sim[kGuessNeighbours - 1]) <= 0) return;
      j = kGuessNeighbours - 1;
    } else {
      j = fill++;
    }
    while (j > 0 && std::strong_order(s, sim[j - 1]) > 0) {
      sim[j] = sim[j - 1];
      index[j] = index[j - 1];
      --j;
    }
    sim[j] = s;
    index[j] = c;
  }
};

// The lengths come in already rooted, so a pair costs one division.
float cosine(float dot_ab, float length_a, float length_b) {
  return dot_ab / std::max(length_a * length_b, 1e-12f);
}

// Cosine over the common prefix of two vectors; 0 when it is empty.
float similarity(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n == 0) return 0.0f;
  const auto pa = a.first(n), pb = b.first(n);
  return cosine(dot(pa, pb), std::sqrt(dot(pa, pa)), std::sqrt(dot(pb, pb)));
}

std::vector<float> sum_of(const Best& best, std::span<const std::vector<float>> text_of_index, std::size_t dim) {
  std::vector<float> out(dim, 0.0f);
  for (std::size_t i = 0; i < best.fill; ++i) {
    const auto& t = text_of_index[best.index[i]];
    const std::size_t n = std::min(t.size(), dim);
    for (std::size_t j = 0; j < n; ++j) out[j] += t[j];
  }
  return out;
}

// The guesses of every untagged star, on a team of background workers,
// while this thread reports how far they got.
Result<std::vector<std::vector<float>>> impute(const std::vector<std::vector<float>>& audio,
                                               const std::vector<std::optional<std::vector<float>>>& stored,
                                               const std::vector<std::size_t>& untagged, std::size_t dim,
                                               Progress& progress) {
  const std::size_t u = untagged.size();
  std::vector<std::size_t> tagged;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i]) tagged.push_back(i);
  }
  // Text vectors by tagged position, for the sums.
  std::vector<std::vector<float>> tagged_text;
  tagged_text.reserve(tagged.size());
  for (auto i : tagged) tagged_text.push_back(*stored[i]);  // NOLINT: copied once, read by every worker

  // With one sound dimension throughout, the stars go into one matrix
  // (untagged rows first) and are compared in cache-sized tiles; otherwise
  // pair by pair over each pair's common prefix.
  const std::size_t adim = audio.empty() ? 0 : audio.front().size();
  const bool uniform =
      adim > 0 && std::all_of(audio.begin(), audio.end(), [&](const auto& v) { return v.size() == adim; });
  std::vector<float> matrix;
  std::vector<float> length;
  const detail::DotPath path = detail::best_dot_path();
  if (uniform) {
    matrix.resize((u + tagged.size()) * adim);
    length.resize(u + tagged.size());
    auto put = [&](std::size_t row, const std::vector<float>& v) {
      std::copy(v.begin(), v.end(), matrix.begin() + static_cast<std::ptrdiff_t>(row * adim));
      length[row] = std::sqrt(detail::dot_on(path, v.data(), v.data(), adim));
    };
    for (std::size_t r = 0; r < u; ++r) put(r, audio[untagged[r]]);
    for (std::size_t c = 0; c < tagged.size(); ++c) put(u + c, audio[tagged[c]]);
  }

  std::vector<std::vector<float>> guesses(u);
  std::atomic<std::uint64_t> done{0};
  const std::size_t workers = std::min<std::size_t>(u, base::available_parallelism());
  const std::size_t chunk = (u + workers - 1) / workers;

  auto work = [&](std::size_t w) {
    const std::size_t first = std::min(u, w * chunk), last = std::min(u, first + chunk);
    if (uniform) {
      const std::size_t n = u + tagged.size();
      std::vector<float> tile(kRowBlock * kCandidateChunk);
      std::vector<Best> best(kRowBlock);
      for (std::size_t b0 = first; b0 < last; b0 += kRowBlock) {
        const std::size_t b1 = std::min(b0 + kRowBlock, last);
        std::fill(best.begin(), best.end(), Best{});
        for (std::size_t c0 = u; c0 < n; c0 += kCandidateChunk) {
          const std::size_t c1 = std::min(c0 + kCandidateChunk, n);
          detail::similarity_tile(path, matrix.data(), adim, b0, b1, c0, c1, tile.data(), kCandidateChunk);
          for (std::size_t r = b0; r < b1; ++r) {
            const float* s = tile.data() + (r - b0) * kCandidateChunk;
            for (std::size_t c = c0; c < c1; ++c) {
              best[r - b0].offer(c - u, cosine(s[c - c0], length[r], length[c]));
            }
          }
        }
        for (std::size_t r = b0; r < b1; ++r) guesses[r] = sum_of(best[r - b0], tagged_text, dim);
        done.fetch_add(b1 - b0);
      }
    } else {
      for (std::size_t r = first; r < last; ++r) {
        Best best;
        for (std::size_t c = 0; c < tagged.size(); ++c) best.offer(c, similarity(audio[untagged[r]], audio[tagged[c]]));
        guesses[r] = sum_of(best, tagged_text, dim);
        done.fetch_add(1);
      }
    }
  };

  auto team = TRY(WorkerTeam::start(workers, "galaxy-guess", true, "a text guessing worker stopped unexpectedly"));
  team->post(work);
  auto pause = kFirstPoll;
  while (!team->wait_for(std::chrono::milliseconds(0))) {
    const std::uint64_t d = done.load();
    progress.report(fmt::format("Reading {} of {} untagged songs", group_digits(d), group_digits(u)),
                    static_cast<float>(d) * 0.1f / static_cast<float>(u));
    if (team->wait_for(pause)) break;
    pause = std::min(pause * 2, kLongestPoll);
  }
  TRY(team->finish());
  return guesses;
}

}  // namespace

bool finite_vector(std::span<const float> v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

std::vector<float> guess_text_vector(std::span<const float> audio, std::span<const std::vector<float>> all_audio,
                                     std::span<const std::optional<std::vector<float>>> stored_text,
                                     std::size_t self, std::size_t dim) {
  Best best;
  for (std::size_t j = 0; j < all_audio.size() && j < stored_text.size(); ++j) {
    if (j == self || !stored_text[j]) continue;
    best.offer(j, similarity(audio, all_audio[j]));
  }
  std::vector<float> out(dim, 0.0f);
  for (std::size_t i = 0; i < best.fill; ++i) {
    const auto& t = *stored_text[best.index[i]];
    for (std::size_t j = 0; j < std::min(t.size(), dim); ++j) out[j] += t[j];
  }
  return out;
}

std::vector<float> guess_text_vector_for_new(std::span<const float> audio,
                                             std::span<const std::vector<float>> all_audio,
                                             std::span<const std::uint8_t> guessed,
                                             std::span<const std::vector<float>> text, std::size_t dim) {
  Best best;
  const std::size_t n = std::min({all_audio.size(), guessed.size(), text.size()});
  for (std::size_t j = 0; j < n; ++j) {
    if (guessed[j] == 0) best.offer(j, similarity(audio, all_audio[j]));
  }
  return sum_of(best, text, dim);
}

base::Result<GalaxyInputs> galaxy_gather(store::Store& store, Progress& progress) {
  progress.report("Getting the songs ready", progress.fraction());
  base::LapTimer timer("galaxy gather:");
  GalaxyInputs out;

  TRY(store.link_duplicates());
  timer.lap("link_duplicates");

  auto candidates = TRY(store::galaxy_candidate_tracks(store));
  timer.lap("galaxy_entries");

  std::unordered_map<std::int64_t, std::vector<float>> audio;
  {
    auto rows = TRY(store.audio_vectors(models::kAudioModelId, models::kAudioPreprocVersion));
    audio.reserve(rows.size());
    for (auto& [id, v] : rows) {
      if (finite_vector(v)) audio.emplace(id, std::move(v));
    }
  }
  for (auto& [id, path] : candidates) {
    auto it = audio.find(id);
    if (it != audio.end() && !folders::in_managed_folder(path)) {
      out.tracks.push_back(id);
      out.audio.push_back(std::move(it->second));
      audio.erase(it);
    } else {
      out.left_out.push_back(id);
    }
  }
  audio = {};
  timer.lap("audio_vectors");
  if (out.tracks.empty()) return out;

  std::vector<std::optional<std::vector<float>>> stored(out.tracks.size());
  std::size_t dim = kDefaultTextDim;
  {
    auto rows = TRY(store::text_vectors_all(store, kGalaxyTextVersion));
    if (!rows.empty()) dim = rows.front().second.size();
    std::unordered_map<std::int64_t, std::size_t> star_of;
    star_of.reserve(out.tracks.size());
    for (std::size_t i = 0; i < out.tracks.size(); ++i) star_of.emplace(out.tracks[i], i);
    for (auto& [id, v] : rows) {
      auto it = star_of.find(id);
      if (it == star_of.end() || stored[it->second] || !finite_vector(v)) continue;
      stored[it->second] = std::move(v);
    }
  }
  std::vector<std::size_t> untagged;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (!stored[i]) untagged.push_back(i);
  }
  timer.lap("text_vectors");

  std::vector<std::vector<float>> guesses;
  if (!untagged.empty()) guesses = TRY(impute(out.audio, stored, untagged, dim, progress));
  out.text.reserve(out.tracks.size());
  out.text_guessed.reserve(out.tracks.size());
  std::size_t next_guess = 0;
  for (auto& s : stored) {
    if (s) {
      out.text.push_back(std::move(*s));
      out.text_guessed.push_back(0);
    } else {
      if (next_guess >= guesses.size()) return base::fail("one guess per untagged song");
      out.text.push_back(std::move(guesses[next_guess++]));
      out.text_guessed.push_back(1);
    }
  }
  timer.lap("impute");
  return out;
}

}  // namespace tolvar::core::layout

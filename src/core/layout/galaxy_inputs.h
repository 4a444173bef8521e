#pragma once
// What a galaxy run starts from: which songs become stars, their sound
// vectors, and their text vectors, a missing one guessed from the star's
// nearest neighbours by sound.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "core/layout/galaxy_progress.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::core::layout {

inline constexpr std::string_view kGalaxyTextVersion = "v1";
// Text dimension of a guess when the library holds no text vector at all.
inline constexpr std::size_t kDefaultTextDim = 384;
// Neighbours by sound whose text vectors make up a guess.
inline constexpr std::size_t kGuessNeighbours = 7;

struct GalaxyInputs {
  std::vector<std::int64_t> tracks;    // stars, ascending id
  std::vector<std::int64_t> left_out;  // other candidates, ascending id
  std::vector<std::vector<float>> audio;
  std::vector<std::vector<float>> text;
  std::vector<std::uint8_t> text_guessed;
};

// Whether every element is a finite number: a stored vector holding a NaN or
// an infinity would turn its whole space's mean, so every star, into NaN, so
// such a vector counts as absent.
bool finite_vector(std::span<const float> v);

base::Result<GalaxyInputs> galaxy_gather(store::Store& store, Progress& progress);

// The guess for star `self`: the sum of the stored text vectors of its 7
// most similar stars by sound (those with one), over the first `dim`
// elements.
std::vector<float> guess_text_vector(std::span<const float> audio, std::span<const std::vector<float>> all_audio,
                                     std::span<const std::optional<std::vector<float>>> stored_text,
                                     std::size_t self, std::size_t dim);

// The same for a song that isn't a star yet: every star whose text vector
// wasn't guessed is a candidate.
std::vector<float> guess_text_vector_for_new(std::span<const float> audio,
                                             std::span<const std::vector<float>> all_audio,
                                             std::span<const std::uint8_t> guessed,
                                             std::span<const std::vector<float>> text, std::size_t dim);

}  // namespace tolvar::core::layout

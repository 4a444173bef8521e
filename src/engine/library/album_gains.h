#pragma once
// One gain per album, so that a whole album plays at one level and its quiet
// and loud songs keep their relation.

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvar::engine::library {

// The measured songs of one album and the album's peak.
struct AlbumGroup {
  // (integrated loudness in LUFS, measured length in seconds) per song.
  std::vector<std::pair<float, float>> songs;
  // The highest true peak among the songs; none when no song has one.
  std::optional<float> peak;
};

// Adds (or replaces) the gain in dB of every album: its loudness is the
// duration-weighted mean of the songs' energies, then the song gain rule.
void album_loudness_gains(const std::unordered_map<std::string, AlbumGroup>& groups,
                          std::unordered_map<std::string, float>& gains);

}  // namespace tolvar::engine::library

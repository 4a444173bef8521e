#pragma once
// One picture a cover search offers, and where it came from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvar::meta::covers {

// The number also orders the sources, lower first.
enum class CoverSource : std::uint8_t {
  caa_release = 0,
  caa_release_group = 1,
  caa_sibling = 2,
  discogs = 3,
  lastfm = 4,
};

struct CoverCandidate {
  std::string url;      // the full-size picture; the candidate's identity
  std::string preview;  // a smaller picture for showing
  std::string label;    // "front", "primary", "secondary", an edition …
  std::vector<std::string> also;
  std::optional<std::string> release;  // release id, or "master/1234" on Discogs
  std::optional<std::vector<std::uint8_t>> thumb;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::uint64_t position = 0;  // order within its source
  CoverSource source = CoverSource::caa_release;
  friend bool operator==(const CoverCandidate&, const CoverCandidate&) = default;
};

// A candidate from one element of a Discogs "images" list at `index`; none
// without a usable "uri". Primary images sort before all secondary ones.
std::optional<CoverCandidate> discogs_image_candidate(const std::string& release, std::uint64_t index,
                                                      const nlohmann::json& image);

// A candidate from one image of a Cover Art Archive answer; none without an
// "image" text. Addresses are moved to https.
std::optional<CoverCandidate> caa_image_candidate(bool group, const std::optional<std::string>& release,
                                                  std::uint64_t position, const nlohmann::json& image);

}  // namespace tolvar::meta::covers

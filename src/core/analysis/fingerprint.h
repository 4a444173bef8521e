#pragma once
// Acoustic fingerprints: Chromaprint's items for the first two minutes of a
// song, their compressed text (the form the `fingerprint` column and the
// AcoustID service use), and how alike two stored fingerprints are.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/analysis/decode.h"

namespace tolvar::core::analysis {

struct Fingerprint {
  std::vector<std::uint32_t> raw;
  std::string encoded;
  double duration_s = 0.0;  // of the whole song, not only the part heard
};

// Error: "chromaprint start: {}".
base::Result<Fingerprint> fingerprint_file(const DecodedAudio& audio);

// Decodes only the part of the file a fingerprint hears and fingerprints it,
// for callers that want nothing else of the song. Its `duration_s` is that
// of the decoded part, at most two minutes. Errors: those of decoding and of
// `fingerprint_file`.
base::Result<Fingerprint> fingerprint_head(const std::filesystem::path& path);

// Chromaprint's compressed format for algorithm 1, as URL-safe base64
// without padding.
std::string encode_fingerprint(std::span<const std::uint32_t> items);

// The items of a compressed text, or nothing when it is not one.
std::optional<std::vector<std::uint32_t>> decode_fingerprint(std::string_view text);

// The best similarity (0..1) over shifts of −12..12 items that overlap by at
// least 50 items; nothing when either text is not a fingerprint or no shift
// overlaps enough.
std::optional<float> fingerprints_match(std::string_view a, std::string_view b);

}  // namespace tolvar::core::analysis

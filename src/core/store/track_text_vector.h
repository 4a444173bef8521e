#pragma once
// A track's text vector: the text model's vectors of its tag phrases,
// blended by weight, averaged per source, the user's own tags counting
// double, scaled to unit length.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/store/records.h"

namespace tolvar::core::store {

// The phrase the text model is given for a tag: its trimmed, lower-cased
// name, alone under the label "You", else followed by " (label kind)".
std::string tag_phrase(std::string_view name, std::string_view label, std::string_view kind);

// The text model's vector of each phrase.
using PhraseVectors = std::unordered_map<std::string, std::vector<float>>;
// Per (source, kind): the vector taken off that source's tags of that kind.
using TagBaselines = std::map<std::pair<std::string, std::string>, std::vector<float>>;

// None when no tag contributes. Vectors of the text model all have one
// length; a tag vector or baseline of another length is left out.
std::optional<std::vector<float>> track_text_vector(std::span<const TextTag> tags, const PhraseVectors& phrases,
                                                    const TagBaselines& baselines);

}  // namespace tolvar::core::store

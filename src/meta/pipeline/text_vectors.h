#pragma once
// Text vectors: each distinct tag text is embedded once (kept in `tag_vec`),
// and a song's vector is composed from its own tags' vectors. The text model
// is opened only when some tag text still needs embedding.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/models/runtime.h"
#include "core/store/track_text_vector.h"
#include "meta/pipeline/progress.h"

namespace tolvar::meta::pipeline {

class Pipeline;

inline constexpr std::string_view kTextprocVersion = "v1";

// Whether the shared tags of the vendor's service take part in text vectors.
void set_community_tags(bool on);
bool community_tags_on();

// One opened text model: embeds one text.
using EmbedText = std::function<base::Result<std::vector<float>>(const std::string& text)>;
// Opens the text model; called at most once per build.
using OpenTextModel = std::function<base::Result<EmbedText>()>;

// The text model of the context's models folder, run through `runtime`.
OpenTextModel text_model_opener(const Pipeline& ctx, core::models::EnvHandle runtime);

struct TagVectors {
  core::store::PhraseVectors by_text;
  core::store::TagBaselines means;
};

// Reports (tag name, done, total, phase 4) as texts are embedded.
base::Result<TagVectors> build_text_vectors(Pipeline& ctx, const OpenTextModel& open, const ProgressReporter& progress);
// Composes, stores and returns one song's vector; none when no tag is usable.
base::Result<std::optional<std::vector<float>>> track_text_vector(Pipeline& ctx, std::int64_t track_id,
                                                                  const TagVectors& vectors);
// `track_text_vector` for each song in order, stopping at the first error;
// the writes are committed a thousand songs at a time (and before an error
// is returned), so a whole library costs a few commits rather than one each.
// The number of songs that got a vector.
base::Result<std::size_t> track_text_vectors(Pipeline& ctx, const std::vector<std::int64_t>& track_ids,
                                             const TagVectors& vectors);
base::Result<bool> text_vectors_due(Pipeline& ctx);
// Rebuilds the dirty songs' vectors; the songs whose vector moved, ascending.
base::Result<std::vector<std::int64_t>> refresh_dirty_text_vectors(Pipeline& ctx, const OpenTextModel& open);

}  // namespace tolvar::meta::pipeline

#pragma once
// Which release an album group of songs belongs to: the title most of the
// group's recordings share, the quick "holds half the songs" test, the
// release that holds the files of one album title, and the full scoring of
// the group's candidate releases. Releases are fetched at most once a run
// through the run's memo; a fetch that fails is simply skipped.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "meta/pipeline/release_matching.h"
#include "meta/pipeline/tag_stage.h"

namespace tolvar::meta::services {
class HttpClient;
}

namespace tolvar::meta::pipeline {

// Release answers are deep; they are shared, never copied.
using ReleaseAnswer = std::shared_ptr<const nlohmann::json>;
// Release answers of one run, by release id; only successful fetches.
using ReleaseMemo = std::unordered_map<std::string, ReleaseAnswer>;
// Fetches one release by id.
using ReleaseFetch = std::function<base::Result<ReleaseAnswer>(std::string_view release_id)>;

// The paced, cached MusicBrainz release fetch.
ReleaseFetch release_fetch(const services::HttpClient& client);

// The memo's answer, else a fetch that enters the memo on success; none on
// failure (the error is dropped).
ReleaseAnswer release_memo(ReleaseMemo& memo, const ReleaseFetch& fetch, std::string_view release_id);

// The release title that at least two songs of the group list and most do;
// ties go to the title that is some song's album, then the smaller title.
std::optional<std::string> batch_album_title(const std::vector<std::size_t>& group,
                                             const std::vector<TagItem>& items);

// The first candidate that places at least half of the songs.
ReleaseAnswer first_fitting_release(const std::vector<std::string>& candidate_ids,
                                    const std::vector<RecordingMatch>& songs,
                                    const std::vector<FileNumbering>& numbering, ReleaseMemo& memo,
                                    const ReleaseFetch& fetch);

// Of the (at most three) releases of `answer` titled like the album, the one
// that holds most songs at their own numbers.
ReleaseAnswer release_holding_files(const std::vector<RecordingMatch>& songs,
                                    const std::vector<FileNumbering>& numbering, const nlohmann::json& answer,
                                    std::string_view album_title, const std::optional<std::string>& album_artist,
                                    bool various, ReleaseMemo& memo, const ReleaseFetch& fetch);

// The release the whole group belongs to, or none. `work_items` is the whole
// batch; `preferred` the release ids the album already points to, best first.
ReleaseAnswer choose_album_release(const std::vector<RecordingMatch>& songs,
                                   const std::vector<FileNumbering>& numbering,
                                   const std::vector<TagItem>& work_items, const std::vector<std::string>& preferred,
                                   ReleaseMemo& memo, const ReleaseFetch& fetch);

}  // namespace tolvar::meta::pipeline

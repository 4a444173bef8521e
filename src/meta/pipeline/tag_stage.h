#pragma once
// The per-song operations of the tag stage: storing an identified song's
// identity from its own file (the file path), working out its catalogue
// values with the services (the catalogue path), and the rows both write.
// No service failure fails a song here; only store failures are errors.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/store/records.h"
#include "meta/pipeline/progress.h"
#include "meta/pipeline/tag_rows.h"
#include "meta/services/lastfm.h"
#include "meta/services/musicbrainz_records.h"

namespace tolvar::core::store {
class Store;
}
namespace tolvar::meta::tags {
struct FileTags;
}

namespace tolvar::meta::pipeline {

class Pipeline;

// One identified song of a run: its index in the run's track list and its match.
using TagItem = std::pair<std::size_t, services::RecordingMatch>;

// Tags a batch of identified songs: the songs of each album folder are put
// on one release, album titles and editions are made to agree, a file whose
// own album differs keeps it until the user chooses, then every song is
// finished here or, for the songs asked for by id, through the tag workers;
// last, what was learnt about releases is stored. Items name rows of
// `tracks` by index. A stop is no error. Both lists are freed on return.
base::Result<void> tag_stage(Pipeline& p, std::vector<core::store::ToIdentify> tracks, std::vector<TagItem> items,
                             std::uint64_t progress_total, const ProgressReporter& progress, const StopFlag& stop);

// (asked for by id, the others); both keep the input order. Without a set, or
// with an empty one, every item is among the others.
std::pair<std::vector<TagItem>, std::vector<TagItem>> split_requested_items(
    std::vector<TagItem> items, const std::optional<std::unordered_set<std::int64_t>>& requested,
    const std::vector<core::store::ToIdentify>& tracks);

// The identity from the song's stored file tags, then the fresh ones, then
// its file name; every source "File", no catalogue ids.
base::Result<core::store::TrackIdentity> file_tag_identity(core::store::Store& store, std::int64_t track_id,
                                                           const std::filesystem::path& path,
                                                           const tags::FileTags* fresh);

// Tags the song from its own file and the match's ids, asking no service;
// `identified` becomes `tagged` and any waiting retry goes.
base::Result<void> mark_tagged(Pipeline& p, const core::store::ToIdentify& track,
                               const services::RecordingMatch& match);

struct CatalogueIdentity {
  std::optional<std::int64_t> track_no;
  std::string recording_id;
  std::string title;
  std::string artist;
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::string> release_id;
  std::optional<std::string> release_group_id;
  std::optional<std::string> artist_id;
  bool no_album = false;
  friend bool operator==(const CatalogueIdentity&, const CatalogueIdentity&) = default;
};

// The catalogue path's memos for one run; a failed lookup is kept as none.
struct TagRunCaches {
  std::unordered_map<std::string, std::optional<std::string>> group_aliases;  // release-group id → English alias
  services::LatinNameMemo latin_names;                                         // artist id → Latin name
};

struct TagKeys {
  std::optional<std::string> lastfm;
  std::optional<std::string> discogs;  // the Authorization value
};

// Latin-script names where the catalogue gave others, an album from Last.fm
// or Discogs where it gave none. Never fails.
CatalogueIdentity tag_track(const services::HttpClient& client, const TagKeys& keys,
                            const services::RecordingMatch& match, TagRunCaches& caches,
                            const std::optional<services::LastfmTrackInfo>& prefetched);

void take_catalogue_ids(core::store::TrackIdentity& identity, const CatalogueIdentity& catalogue);

// The credits with non-Latin names replaced by the artists' Latin names;
// none when no name was replaced.
std::optional<std::string> latin_credit_text(const services::HttpClient& client,
                                             const std::vector<services::CreditPart>& credits,
                                             TagRunCaches& caches);

std::optional<TagRow> title_tag_row(std::string_view title);
std::vector<DetailField> recording_summary(const CatalogueIdentity& identity);

std::vector<core::store::TextTag> tag_rows_to_store(const std::vector<TagRow>& rows);
std::vector<core::store::TrackField> field_rows_to_store(const std::vector<DetailField>& rows);

}  // namespace tolvar::meta::pipeline

#pragma once
// Detail fields and tags gathered from MusicBrainz, Last.fm and Discogs for
// one song, and the memo that asks each album and artist once while it lives.
// Service failures never leave here as errors: they mark the record failed so
// the caller can schedule the song again.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "meta/pipeline/tag_rows.h"

namespace tolvar::meta::services {
class HttpClient;
}

namespace tolvar::meta::pipeline {

struct ServiceDetails {
  std::vector<TagRow> tags;
  std::vector<DetailField> fields;
  // The levels of a source that answered in full; their earlier rows give way.
  std::vector<std::pair<MetaSource, std::string>> scopes;
  // The Last.fm track answer, shared rather than copied per memo hit.
  std::shared_ptr<const nlohmann::json> answer;
  // Some lookup behind the record failed (other than "not found").
  bool failed = false;

  void add_part(std::string_view level, base::Result<std::vector<TagRow>> tags,
                base::Result<std::vector<DetailField>> fields);
  void merge(const ServiceDetails& other);
};

// Keyed slots shared between threads. The map's lock only finds or makes a
// slot; a slot's lock is held for the whole lookup of its key, so one key is
// never fetched twice at once while different keys go in parallel.
class DetailsMemo {
 public:
  // The slot's record, or `lookup`'s, which is kept unless it failed. A
  // lookup that throws keeps nothing and counts as a failed record.
  template <class Lookup>
  ServiceDetails remember(const std::string& key, Lookup&& lookup) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard map_lock(lock_);
      auto& entry = slots_[key];
      if (!entry) entry = std::make_shared<Slot>();
      slot = entry;
    }
    std::lock_guard slot_lock(slot->lock);
    if (slot->details) return *slot->details;
    ServiceDetails fresh;
    try {
      fresh = lookup();
    } catch (...) {
      fresh = ServiceDetails{};
      fresh.failed = true;
      return fresh;
    }
    if (!fresh.failed) slot->details = fresh;
    return fresh;
  }

 private:
  struct Slot {
    std::mutex lock;
    std::optional<ServiceDetails> details;
  };
  std::mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
};

// Fields of a Last.fm track, album and artist answer; a null answer adds none.
std::vector<DetailField> lastfm_detail_fields(const nlohmann::json& track, const nlohmann::json& album,
                                              const nlohmann::json& artist);
// Fields of one Discogs search result, level "release-group".
std::vector<DetailField> discogs_detail_fields(const nlohmann::json& result);
// The result's genres, then its styles.
std::vector<TagRow> discogs_genre_tags(const nlohmann::json& result);
// Fields of a MusicBrainz recording, placed on the chosen release when given.
std::vector<DetailField> musicbrainz_fields(std::string_view recording_id, const nlohmann::json& recording,
                                            const std::optional<std::string>& release_id,
                                            const nlohmann::json* release);
// The field names under which a relation credits its artist.
std::vector<std::string> relation_roles(std::string_view type, const std::vector<std::string>& attributes);

ServiceDetails lastfm_track_details(const services::HttpClient& client, std::string_view key, DetailsMemo& memo,
                                    std::string_view artist, std::string_view title,
                                    const std::optional<std::string>& album);
ServiceDetails lastfm_album_details(const services::HttpClient& client, std::string_view key, DetailsMemo& memo,
                                    std::string_view artist, std::string_view album);
ServiceDetails lastfm_artist_details(const services::HttpClient& client, std::string_view key, DetailsMemo& memo,
                                     std::string_view artist);
ServiceDetails discogs_release_details(const services::HttpClient& client, std::string_view auth, DetailsMemo& memo,
                                       std::string_view artist, std::string_view album);

}  // namespace tolvar::meta::pipeline

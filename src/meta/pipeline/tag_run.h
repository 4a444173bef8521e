#pragma once
// The tag run of a batch: Last.fm and Discogs details are fetched ahead on
// worker threads (three for Last.fm, one for Discogs) into one slot table,
// while the calling thread tags the songs strictly in batch order, taking
// each song's details as soon as both have arrived.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "meta/pipeline/progress.h"
#include "meta/pipeline/service_details.h"

namespace tolvar::meta::pipeline {

struct TagKeys;

// What the workers look up for one song.
struct TagWorkerItem {
  std::string artist;
  std::string title;
  std::optional<std::string> album;
};

// One song's two halves; an empty half has not been delivered yet.
struct TagSlot {
  std::optional<ServiceDetails> lastfm;
  std::optional<ServiceDetails> discogs;
};

class TagSlots {
 public:
  explicit TagSlots(std::size_t count) : slots_(count) {}
  TagSlots(const TagSlots&) = delete;
  TagSlots& operator=(const TagSlots&) = delete;

  std::size_t size() const { return slots_.size(); }
  // Fill one half, replacing what it held; wakes every waiter.
  void put_lastfm(std::size_t index, ServiceDetails details);
  void put_discogs(std::size_t index, ServiceDetails details);
  // Every still-empty half gets an empty result, so that nobody waits for
  // a producer that has gone.
  void fill_lastfm_rest();
  void fill_discogs_rest();
  // Waits until both halves of `index` are delivered and takes them out,
  // the Discogs half merged into the Last.fm half.
  ServiceDetails take_finished(std::size_t index);

 private:
  std::mutex lock_;
  std::vector<TagSlot> slots_;
  std::condition_variable ready_;
};

// How the workers fetch; an empty function means the service has no key, so
// no worker runs for it and its halves are filled before the run starts.
struct TagWorkerFetch {
  std::function<ServiceDetails(const TagWorkerItem&)> lastfm;
  // Only asked for songs with an album.
  std::function<ServiceDetails(const TagWorkerItem&)> discogs;
};
// The services' own lookups through the run's shared memo.
TagWorkerFetch tag_worker_fetch(const services::HttpClient& client, const TagKeys& keys, DetailsMemo& memo);

// Tags the song at `index` with its workers' details; an error ends the run.
using TagSong = std::function<base::Result<void>(std::size_t index, ServiceDetails worker)>;

// Runs the batch. Ends at the first error of `tag_song`, at a stop request
// (between songs, with success) or after the last song; every worker has
// ended when it returns, and a worker that failed unexpectedly fails the run.
base::Result<void> run_tag_workers(const std::vector<TagWorkerItem>& items, const TagWorkerFetch& fetch,
                                   const StopFlag& stop, const TagSong& tag_song);

}  // namespace tolvar::meta::pipeline

#include <cstdint>
#include <unordered_set>

#include "core/store/records.h"
#include "meta/pipeline/album_placement.h"
#include "meta/pipeline/tag_stage.h"
#include "meta/services/musicbrainz.h"

namespace tolvar::meta::pipeline {

class Pipeline;

// What tagging one song of the run reads and keeps; borrowed for the run.
struct TagSongContext {
  Pipeline& p;
  const TagKeys& keys;
  const std::vector<core::store::ToIdentify>& tracks;
  // Releases that two or more songs of the batch carry with narrow answers:
  // those songs take the release's own view of their recording.
  const std::unordered_set<std::string>& expand_releases;
  ReleaseRecordingsMemo& release_recordings;
  services::TagMemo& answer_memo;  // "mb-rg:" and "mb-ar:" answers
  DetailsMemo& album_memo;          // "lf-al:" and "dc:" answers
  TagRunCaches& caches;
  const ProgressReporter& report;
  std::uint64_t base_done = 0;
  std::uint64_t total = 0;
};

// Tags the song at position `index` from the catalogue and its workers'
// details, writes it and reports progress. Only store failures are errors;
// a lookup that failed marks the song "partial-data" with a "tags" retry.
base::Result<void> tag_catalogue_song(TagSongContext& c, std::size_t index, TagItem& item, ServiceDetails worker);

// The workers' view of the items: artist, title and the match's album.
std::vector<TagWorkerItem> tag_worker_items(const std::vector<TagItem>& items);

}  // namespace tolvar::meta::pipeline

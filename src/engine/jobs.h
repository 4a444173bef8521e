#pragma once
// `Job`: one unit of library work for a store thread, and the channels that
// carry jobs to the threads "store" and "store-edit".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "core/store/merge.h"
#include "engine/plays.h"
#include "engine/tags/tag_edit.h"

namespace tolvar::engine {

// The reply of a flush: one empty message. Dropping it unanswered closes the
// channel, so a waiting sender always learns the outcome.
class FlushReply {
 public:
  using Receiver = std::shared_ptr<base::Channel<std::monostate>>;

  FlushReply() = default;
  ~FlushReply() { close(); }
  FlushReply(FlushReply&& other) noexcept : channel_(std::move(other.channel_)) {}
  FlushReply& operator=(FlushReply&& other) noexcept {
    if (this != &other) {
      close();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  FlushReply(const FlushReply&) = delete;
  FlushReply& operator=(const FlushReply&) = delete;

  // A reply and the side that waits on it.
  static std::pair<FlushReply, Receiver> make();

  // Sends the empty answer (dropped when nobody waits any more).
  void answer();

 private:
  void close();
  std::shared_ptr<base::Channel<std::monostate>> channel_;
};

struct Job {
  struct Build {};
  struct Scan {};
  struct AddFile {
    std::filesystem::path path;
  };
  struct Play {
    PlayRecord play;
  };
  struct Details {
    std::vector<std::int64_t> track_ids;
  };
  struct Edit {
    tags::TagEdit edit;
    bool write_files = false;
  };
  struct Rescan {
    std::vector<std::int64_t> track_ids;
  };
  struct FetchNow {
    std::vector<std::int64_t> track_ids;
  };
  struct CompareAlbums {};
  enum class ReprocessMode : std::uint8_t { Identify, Embed };
  struct Reprocess {
    // The name under which this device takes the reprocess claim.
    std::string name;
    ReprocessMode mode = ReprocessMode::Identify;
  };
  struct SaveAndFile {
    tags::TagEdit edit;
    bool write_files = false;
  };
  struct Merge {
    std::vector<std::int64_t> track_ids;
    std::string title;
    // Empty: none.
    std::string album_artist;
    bool rename = false;
  };
  struct Unmerge {
    std::vector<std::int64_t> track_ids;
    // Empty: a plain un-merge; otherwise the records to put back.
    std::vector<core::store::AlbumMerge> saved;
  };
  struct TolvarTags {
    bool changed = false;
  };
  struct Placed {
    std::vector<std::int64_t> track_ids;
  };
  struct Reembed {
    std::vector<std::int64_t> track_ids;
  };
  struct Flush {
    FlushReply reply;
  };

  // The alternatives' order is the kind number, 0 to 16.
  using Data = std::variant<Build, Scan, AddFile, Play, Details, Edit, Rescan, FetchNow, CompareAlbums, Reprocess,
                            SaveAndFile, Merge, Unmerge, TolvarTags, Placed, Reembed, Flush>;
  Data data;

  template <class T>
    requires std::is_constructible_v<Data, T&&>
  Job(T&& value) : data(std::forward<T>(value)) {}  // NOLINT: jobs are built from their kinds

  std::uint8_t kind() const { return static_cast<std::uint8_t>(data.index()); }

  template <class T>
  T* get() { return std::get_if<T>(&data); }
  template <class T>
  const T* get() const { return std::get_if<T>(&data); }
};

// What a job whose work isn't there yet answers the user.
inline constexpr std::string_view kNotAvailableYet = "Tolvar can't do this yet.";

namespace kind {
inline constexpr std::uint8_t kBuild = 0, kScan = 1, kAddFile = 2, kPlay = 3, kDetails = 4, kEdit = 5, kRescan = 6,
                              kFetchNow = 7, kCompareAlbums = 8, kReprocess = 9, kSaveAndFile = 10, kMerge = 11,
                              kUnmerge = 12, kTolvarTags = 13, kPlaced = 14, kReembed = 15, kFlush = 16;
}

// What `current_job_label` shows while a job of the kind runs ("other" for
// kinds without a label of their own).
const char* job_label(std::uint8_t kind);
// Plays, edits and flushes run on "store-edit"; every other kind on "store".
bool runs_on_edit_thread(std::uint8_t kind);
// Counted in `pending_jobs` while queued.
bool counts_as_pending(std::uint8_t kind);
// Counted in `queued_saves` while queued.
bool counts_as_save(std::uint8_t kind);
// The exit may give up waiting for a running job of the kind, which the next
// start redoes.
bool abandonable(std::uint8_t kind);
// Dropped unrun once the thread is closing.
bool skipped_when_closing(std::uint8_t kind);
// Sets `long_job_running` while it runs.
bool long_job(std::uint8_t kind);
// Runs under `file_write_lock` on thread "store".
bool holds_file_write_lock(std::uint8_t kind);

// The sending side of a job channel. Copies share one channel, which closes
// once the last copy is gone; a send after the receiving thread ended
// drops the job.
class JobSender {
 public:
  // False when the job was dropped because the receiver is gone.
  bool send(Job job) const;

 private:
  friend std::pair<JobSender, class JobReceiver> job_channel();
  struct Side;
  std::shared_ptr<Side> side_;
};

// The receiving side, owned by one thread; dropping it refuses later sends.
class JobReceiver {
 public:
  JobReceiver() = default;
  ~JobReceiver();
  JobReceiver(JobReceiver&&) noexcept = default;
  JobReceiver& operator=(JobReceiver&&) noexcept;

  // Waits for the next job; none once every sender is gone and all is taken.
  std::optional<Job> recv();
  // The next job if one waits; never blocks.
  std::optional<Job> try_recv();

 private:
  friend std::pair<JobSender, JobReceiver> job_channel();
  std::shared_ptr<base::Channel<Job>> channel_;
};

// An unbounded first-in-first-out job channel.
std::pair<JobSender, JobReceiver> job_channel();

}  // namespace tolvar::engine

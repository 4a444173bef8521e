#pragma once
// Song-by-song writes gathered into shared commits: one commit per song
// would make a long list wait on the disk far longer than on its own work.
// A commit is cut after a hundred songs or a quarter of a second, so other
// writers never wait long. Songs written before an error or a stop stay
// committed; a caller already inside a transaction keeps its own.

#include <chrono>
#include <cstddef>

#include "base/error.h"
#include "core/store/sqlite.h"

namespace tolvar::meta::pipeline {

class CommitBatches {
 public:
  // Off: every song keeps its own commit.
  CommitBatches(core::sql::Connection& db, bool on) : db_(db), on_(on && !db.in_transaction()) {}
  CommitBatches(const CommitBatches&) = delete;
  CommitBatches& operator=(const CommitBatches&) = delete;
  ~CommitBatches() { (void)end(); }

  // After each song's writes. The first song runs on its own; the next ones
  // join a commit.
  base::Result<void> after_song() {
    if (!on_) return {};
    if (!open_) {
      TRY(db_.execute_batch("BEGIN IMMEDIATE"));
      open_ = true;
      started_ = std::chrono::steady_clock::now();
      songs_ = 0;
      return {};
    }
    if (++songs_ >= kSongsPerCommit || std::chrono::steady_clock::now() - started_ >= kLongestCommit) TRY(end());
    return {};
  }
  base::Result<void> end() {
    if (!open_) return {};
    open_ = false;
    if (auto committed = db_.execute_batch("COMMIT"); !committed) {
      (void)db_.execute_batch("ROLLBACK");
      return committed;
    }
    return {};
  }

 private:
  static constexpr std::size_t kSongsPerCommit = 100;
  static constexpr auto kLongestCommit = std::chrono::milliseconds(250);
  core::sql::Connection& db_;
  bool on_;
  bool open_ = false;
  std::size_t songs_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace tolvar::meta::pipeline

#include "meta/pipeline/identify_batch.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/channel.h"
#include "base/thread.h"
#include "core/store/measure_file.h"
#include "core/store/store.h"
#include "meta/pipeline/identify.h"
#include "meta/pipeline/pipeline.h"

namespace tolvar::meta::pipeline {

namespace {

using namespace std::chrono_literals;

// What the reader leaves behind; read by the caller once `finished` is set.
struct ReaderState {
  base::Channel<ReaderMessage> messages;
  std::atomic<bool> finished{false};
  std::optional<base::Result<bool>> result;
  bool failed_unexpectedly = false;
};

// True when the whole list was read; false when a stop cut it short.
base::Result<bool> read_files_worker(core::store::Store& store, const std::vector<ReadJob>& jobs,
                                     std::uint64_t total, const StopFlag& stop, const MeasureFile& measure,
                                     base::Channel<ReaderMessage>& sender) {
  std::uint64_t position = 0;
  for (const auto& job : jobs) {
    if (flag_set(stop)) return false;
    TRY(measure(store, job));
    ++position;
    sender.send(ReaderMessage{position, total, job.path.string()});
  }
  return true;
}

void report_read(const ProgressReporter& report, const ReaderMessage& message) {
  report(Progress{message.path, message.done, message.total, kPhaseReading});
}

}  // namespace

MeasureFile measure_file_step() {
  return [](core::store::Store& store, const ReadJob& job) {
    return core::store::measure_file(store, job.track_id, job.path);
  };
}

base::Result<bool> identify_batch(IdentifyRunInputs& in) {
  if (!in.reader_store) {
    auto reopened = in.p.store.reopen();
    if (!reopened) return std::unexpected(reopened.error().context("opening the reader's connection"));
    if (!*reopened) return base::fail("the library has no file for the reader to open");
    in.reader_store = std::move(*reopened);
  }
  auto reader_store = std::exchange(in.reader_store, std::nullopt);

  auto state = std::make_shared<ReaderState>();
  std::jthread reader;
  try {
    reader = base::spawn_named(
        "embedder", [state, store = std::move(*reader_store), &jobs = in.jobs, total = in.read_total,
                     &stop = in.stop, measure = in.measure]() mutable {
          try {
            state->result = read_files_worker(store, jobs, total, stop, measure, state->messages);
          } catch (...) {
            state->failed_unexpectedly = true;
          }
          state->finished.store(true, std::memory_order_release);
        });
  } catch (const std::system_error& e) {
    return base::fail(std::string("could not start the reader: ") + e.what());
  }

  std::optional<base::Error> caller_error;
  while (true) {
    if (auto message = state->messages.try_recv()) {
      report_read(in.report, *message);
      continue;
    }
    if (flag_set(in.stop)) break;
    auto due = tracks_to_identify(in.p);
    if (!due) {
      caller_error = due.error();
      break;
    }
    std::vector<core::store::ToIdentify> candidates;
    for (auto& row : *due) {
      if (!in.attempted.count(row.track_id)) candidates.push_back(std::move(row));
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.track_id < b.track_id; });
    if (!candidates.empty()) {
      for (auto& row : candidates) {
        if (flag_set(in.stop)) break;
        in.attempted.insert(row.track_id);
        auto match = identify_track(in.p, row);
        if (!match) {
          caller_error = match.error();
          break;
        }
        if (*match) in.items.emplace_back(in.tracks.size(), std::move(**match));
        std::string path = row.path;
        in.tracks.push_back(std::move(row));
        in.report(Progress{std::move(path), in.tracks.size(), in.identify_total, kPhaseIdentifying});
        while (auto message = state->messages.try_recv()) report_read(in.report, *message);
      }
      if (caller_error || flag_set(in.stop)) break;
      continue;
    }
    if (state->finished.load(std::memory_order_acquire)) {
      while (auto message = state->messages.try_recv()) report_read(in.report, *message);
      break;
    }
    if (auto message = state->messages.recv_for(250ms)) report_read(in.report, *message);
  }

  // The reader is never told to stop for the caller's error: what it reads
  // is stored and kept.
  reader.join();
  if (state->failed_unexpectedly || !state->result) return base::fail("embedder thread panicked");
  if (caller_error) return std::unexpected(std::move(*caller_error));
  if (!*state->result) return std::unexpected(state->result->error());
  return **state->result && !flag_set(in.stop);
}

}  // namespace tolvar::meta::pipeline

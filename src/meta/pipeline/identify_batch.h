#pragma once
// Reading a batch's files beside identifying them: a reader thread measures
// the files one after another, and the calling thread identifies each song as
// soon as its fingerprint is stored, so reading and online lookups overlap.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "core/store/records.h"
#include "core/store/store.h"
#include "meta/pipeline/progress.h"
#include "meta/pipeline/tag_stage.h"

namespace tolvar::meta::pipeline {

class Pipeline;

// One file of the batch to read, and the song it belongs to.
struct ReadJob {
  std::int64_t track_id = 0;
  std::filesystem::path path;
};

// Reader to caller: the file at 1-based position `done` of `total` was read.
struct ReaderMessage {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string path;
};

// Decodes, fingerprints and measures one file and stores what it found.
using MeasureFile = std::function<base::Result<void>(core::store::Store& store, const ReadJob& job)>;
// `core::store::measure_file`.
MeasureFile measure_file_step();

// What the pipeline entry lends the run.
struct IdentifyRunInputs {
  const std::vector<ReadJob>& jobs;
  std::uint64_t read_total = 0;
  const StopFlag& stop;
  Pipeline& p;
  // Track ids this run already offered for identification.
  std::unordered_set<std::int64_t>& attempted;
  // The batch's track list and the identified songs, appended to.
  std::vector<core::store::ToIdentify>& tracks;
  std::vector<TagItem>& items;
  std::uint64_t identify_total = 0;
  const ProgressReporter& report;
  MeasureFile measure = measure_file_step();
  // The reader's connection when the caller opened it already; else the run
  // opens its own. Either is closed when the reader ends.
  std::optional<core::store::Store> reader_store = std::nullopt;
};

// True when every file was read and no stop was asked for. The reader
// reads on its own connection to the library; an error of either thread
// fails the run, once both have ended.
base::Result<bool> identify_batch(IdentifyRunInputs& in);

}  // namespace tolvar::meta::pipeline

#pragma once
// The listening step: songs without a sound vector get one. Shared vectors
// are taken first; every other song is decoded on a second thread one song
// ahead of the model, through a channel that holds one song, so decoding
// overlaps the model without holding more than one decoded song waiting.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/models/embed.h"
#include "core/store/records.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::pipeline {

using ListenItem = core::store::ListenTrack;

struct SharedVector {
  std::vector<float> vec;
  double coverage = 0.0;
  std::string source;
};

// The stored flag, or why the song has no vector.
using ListenOutcome = base::Result<bool>;

using StopCheck = std::function<bool()>;
using SharedLookup = std::function<std::optional<SharedVector>(const ListenItem&)>;
using ListenProgress = std::function<void(std::size_t position, const ListenItem&, const ListenOutcome&)>;

// How a song is decoded and embedded; the step's own are the audio model's.
using DecodeSong = std::function<base::Result<core::models::ModelWindows>(const ListenItem&, double coverage)>;
using EmbedSong = std::function<base::Result<std::vector<float>>(const std::vector<std::vector<float>>& windows)>;

// The number of vectors stored. Every song's error goes to `progress`; only
// a decoder thread that failed unexpectedly fails the step.
base::Result<std::uint64_t> listen_step(core::store::Store& store, core::models::AudioSession& model,
                                        const std::vector<ListenItem>& items, const StopCheck& stop,
                                        double coverage, const SharedLookup& lookup, const ListenProgress& progress);
base::Result<std::uint64_t> listen_step_with(core::store::Store& store, const DecodeSong& decode,
                                             const EmbedSong& embed, const std::vector<ListenItem>& items,
                                             const StopCheck& stop, double coverage, const SharedLookup& lookup,
                                             const ListenProgress& progress);

// The audio model's own decoding of a song's file.
base::Result<core::models::ModelWindows> decode_song_for_model(const ListenItem& item, double coverage);

base::Result<ListenItem> read_listen_item(core::store::Store& store, std::int64_t track_id);
// (path, status)
base::Result<std::pair<std::string, std::string>> track_path_status(core::store::Store& store, std::int64_t track_id);

}  // namespace tolvar::meta::pipeline

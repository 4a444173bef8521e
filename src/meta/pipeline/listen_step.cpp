#include "meta/pipeline/listen_step.h"

#include <exception>

#include "base/channel.h"
#include "base/thread.h"
#include "core/analysis/decode.h"
#include "core/store/store.h"
#include "meta/pipeline/handsoff.h"

namespace tolvar::meta::pipeline {
namespace {

constexpr std::size_t kChannelCapacity = 1;
constexpr std::string_view kLocalSource = "local";

struct Decoded {
  std::size_t position = 0;  // in the whole list
  base::Result<core::models::ModelWindows> windows;
};

// Closes the channel however the model loop ends, before the decoder is
// joined, so a decoder waiting for room always finishes.
struct CloseOnExit {
  base::Channel<Decoded>& channel;
  ~CloseOnExit() { channel.close(); }
};

}  // namespace

base::Result<core::models::ModelWindows> decode_song_for_model(const ListenItem& item, double coverage) {
  auto audio = TRY(core::analysis::probe_audio(item.path));
  return core::models::decode_for_model(audio, coverage);
}

base::Result<std::uint64_t> listen_step(core::store::Store& store, core::models::AudioSession& model,
                                        const std::vector<ListenItem>& items, const StopCheck& stop,
                                        double coverage, const SharedLookup& lookup, const ListenProgress& progress) {
  return listen_step_with(
      store, decode_song_for_model,
      [&model](const std::vector<std::vector<float>>& windows) -> base::Result<std::vector<float>> {
        auto vec = TRY(core::models::collect_embed_inputs(model, windows));
        return std::vector<float>(vec.begin(), vec.end());
      },
      items, stop, coverage, lookup, progress);
}

base::Result<std::uint64_t> listen_step_with(core::store::Store& store, const DecodeSong& decode,
                                             const EmbedSong& embed, const std::vector<ListenItem>& items,
                                             const StopCheck& stop, double coverage, const SharedLookup& lookup,
                                             const ListenProgress& progress) {
  std::uint64_t stored = 0;
  std::vector<std::size_t> to_decode;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (stop()) return stored;
    auto shared = lookup ? lookup(items[i]) : std::nullopt;
    if (!shared) {
      to_decode.push_back(i);
      continue;
    }
    ListenOutcome outcome = store.put_shared_audio_vec(items[i], kAudioModelId, kAudioPreproc, shared->vec,
                                                       shared->source, shared->coverage);
    if (outcome && *outcome) ++stored;
    progress(i, items[i], outcome);
  }
  if (to_decode.empty()) return stored;

  base::Channel<Decoded> channel;
  std::exception_ptr decoder_failure;
  try {
    std::jthread decoder = base::spawn_named("listen-decode", [&] {
      try {
        for (const auto position : to_decode) {
          if (stop()) break;
          if (!channel.send_bounded({position, decode(items[position], coverage)}, kChannelCapacity)) break;
        }
      } catch (...) {
        decoder_failure = std::current_exception();
      }
      channel.close();
    });
    CloseOnExit closer{channel};
    while (auto song = channel.recv()) {
      if (stop()) break;
      const ListenItem& item = items[song->position];
      ListenOutcome outcome = [&]() -> ListenOutcome {
        const auto windows = TRY(std::move(song->windows));
        const auto vec = TRY(embed(windows.windows));
        return store.put_local_audio_vec(item, kAudioModelId, kAudioPreproc, vec, windows.coverage);
      }();
      if (outcome && *outcome) ++stored;
      progress(song->position, item, outcome);
    }
  } catch (const std::exception& e) {
    return base::fail(std::string("listening: ") + e.what());
  }
  if (decoder_failure) {
    try {
      std::rethrow_exception(decoder_failure);
    } catch (const std::exception& e) {
      return base::fail(std::string("listening: the decoder failed: ") + e.what());
    } catch (...) {
      return base::fail("listening: the decoder failed");
    }
  }
  return stored;
}

base::Result<ListenItem> read_listen_item(core::store::Store& store, std::int64_t track_id) {
  auto st = TRY(store.db().prepare("SELECT id, path, size, mtime, status FROM tracks WHERE id = ?1"));
  TRY(st.bind_all(track_id));
  if (!TRY(st.step())) return base::fail(core::sql::QueryError::NoRows, std::string(core::sql::kNoRowsText));
  return ListenItem{st.int64(0), st.text(1), st.int64(2), st.int64(3), st.text(4)};
}

base::Result<std::pair<std::string, std::string>> track_path_status(core::store::Store& store, std::int64_t track_id) {
  auto st = TRY(store.db().prepare("SELECT path, status FROM tracks WHERE id = ?1"));
  TRY(st.bind_all(track_id));
  if (!TRY(st.step())) return base::fail(core::sql::QueryError::NoRows, std::string(core::sql::kNoRowsText));
  return std::pair<std::string, std::string>{st.text(0), st.text(1)};
}

}  // namespace tolvar::meta::pipeline

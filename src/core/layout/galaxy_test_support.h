#pragma once
// A real library with small sound and text vectors for the galaxy tests,
// and the log those tests read.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/layout/galaxy_progress.h"
#include "core/layout/test_vectors.h"
#include "core/models/embed.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::layout::test_data {

inline std::vector<std::uint8_t> blob_of(const std::vector<float>& v) {
  std::vector<std::uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), v.data(), out.size());  // little-endian machine
  return out;
}

class GalaxyTest : public testing::StoreTest {
 protected:
  GalaxyTest() {
    base::detail::reset_log_path_for_test();
    base::set_log_path(dir().path());
  }
  ~GalaxyTest() override { base::detail::reset_log_path_for_test(); }

  std::int64_t add_song(const std::string& path, const std::optional<std::vector<float>>& audio,
                        const std::optional<std::vector<float>>& text = std::nullopt) {
    const auto id = add_track(path, "embedded");
    if (audio) put_audio(id, *audio);
    if (text) put_text(id, *text);
    return id;
  }
  void put_audio(std::int64_t id, const std::vector<float>& v) {
    const auto bytes = blob_of(v);
    auto r = store().db().execute(
        "INSERT OR REPLACE INTO audio_vec (track_id, model_id, preproc_version, vec) VALUES (?1, ?2, ?3, ?4)", id,
        models::kAudioModelId, models::kAudioPreprocVersion, core::sql::Blob(bytes));
    if (!r) ADD_FAILURE() << r.error().chain();
  }
  void put_text(std::int64_t id, const std::vector<float>& v) {
    const auto bytes = blob_of(v);
    auto r = store().db().execute(
        "INSERT OR REPLACE INTO text_vec (track_id, textproc_version, vec) VALUES (?1, 'v1', ?2)", id,
        core::sql::Blob(bytes));
    if (!r) ADD_FAILURE() << r.error().chain();
  }
  // `n` songs in two clusters; every other one has a text vector.
  std::vector<std::int64_t> add_songs(std::size_t n, std::uint32_t seed = 7) {
    const auto audio = clustered_vectors(n, 8, 3, seed);
    const auto text = clustered_vectors(n, 4, 2, seed + 1);
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < n; ++i) {
      ids.push_back(add_song("/music/Band " + std::to_string(i % 3) + "/Album/" + std::to_string(i) + " Song.flac",
                             audio[i], i % 2 == 0 ? std::optional(text[i]) : std::nullopt));
    }
    return ids;
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::ifstream in(dir().path() / "tolvar.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 24 ? line.substr(24) : line);
    return lines;
  }
  bool logged(const std::string& text) const {
    for (const auto& l : log_lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// Every (text, fraction) a run reported.
struct Reports {
  std::vector<std::pair<std::string, float>> seen;
  ProgressFn fn() {
    return [this](std::string_view t, float f) { seen.emplace_back(std::string(t), f); };
  }
  bool has(const std::string& text) const {
    for (const auto& [t, f] : seen) {
      if (t == text) return true;
    }
    return false;
  }
  bool has_prefix(const std::string& text) const {
    for (const auto& [t, f] : seen) {
      if (t.starts_with(text)) return true;
    }
    return false;
  }
};

}  // namespace tolvar::core::layout::test_data

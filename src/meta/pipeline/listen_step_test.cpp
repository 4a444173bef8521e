#include "meta/pipeline/listen_step.h"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/env.h"
#include "core/models/runtime.h"
#include "core/models/test_onnx.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "meta/pipeline/handsoff.h"
#include "meta/testing/audio_fixtures.h"

namespace tolvar::meta::pipeline {
namespace {

namespace fs = std::filesystem;

class ListenStepTest : public tolvar::testing::StoreTest {
 protected:
  ListenItem item(const std::string& name) {
    const auto id = add_track((dir().path() / name).string(), "embedded", 10, 20);
    return read_listen_item(store(), id).value();
  }
  std::size_t vectors() { return static_cast<std::size_t>(count("SELECT count(*) FROM audio_vec")); }

  // Decoding without a file: one short window per song.
  DecodeSong counting_decode() {
    return [this](const ListenItem& it, double) -> base::Result<core::models::ModelWindows> {
      std::lock_guard lock(lock_);
      ++decodes_;
      changed_.notify_all();
      if (it.path.ends_with("broken")) return base::fail("probe " + it.path);
      return core::models::ModelWindows{{std::vector<float>(4, 0.5f)}, 0.5};
    };
  }
  EmbedSong plain_embed() {
    return [](const std::vector<std::vector<float>>&) -> base::Result<std::vector<float>> {
      return std::vector<float>{1.0f, 2.0f};
    };
  }

  std::mutex lock_;
  std::condition_variable changed_;
  int decodes_ = 0;
  std::vector<std::string> reported_;
  ListenProgress record() {
    return [this](std::size_t position, const ListenItem&, const ListenOutcome& outcome) {
      reported_.push_back(fmt::format("{}:{}", position, outcome ? (*outcome ? "stored" : "declined") : outcome.error().chain()));
    };
  }
};

TEST_F(ListenStepTest, EmptyStopFirstAndAllShared) {
  auto none = listen_step_with(store(), counting_decode(), plain_embed(), {}, [] { return false; }, 0.25, {}, record());
  EXPECT_EQ(none.value(), 0u);
  const std::vector<ListenItem> items{item("a.flac"), item("b.flac")};
  auto stopped = listen_step_with(store(), counting_decode(), plain_embed(), items, [] { return true; }, 0.25, {},
                                  record());
  EXPECT_EQ(stopped.value(), 0u);
  EXPECT_TRUE(reported_.empty());
  int asked = 0;
  auto shared = listen_step_with(
      store(), counting_decode(), plain_embed(), items, [] { return false; }, 0.25,
      [&](const ListenItem&) {
        ++asked;
        return std::optional<SharedVector>(SharedVector{{1.0f, 0.0f}, 0.8, "cache"});
      },
      record());
  EXPECT_EQ(shared.value(), 2u);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(decodes_, 0);  // no decoder was started
  EXPECT_EQ(reported_, (std::vector<std::string>{"0:stored", "1:stored"}));
  EXPECT_EQ(count("SELECT count(*) FROM audio_vec WHERE source = 'cache'"), 2);
}

TEST_F(ListenStepTest, ABadFileIsReportedTheNextDoneAndAReplacedFileNotStored) {
  const fs::path good = dir().path() / "good.flac";
  ASSERT_TRUE(testing::run(fmt::format("sox -n -r 24000 -c 1 '{}' synth 1 sine 440", good.string())));
  testing::spit(dir().path() / "bad.flac", "not audio at all");
  const fs::path replaced = dir().path() / "replaced.flac";
  ASSERT_TRUE(testing::run(fmt::format("sox -n -r 24000 -c 1 '{}' synth 1 sine 220", replaced.string())));
  const std::vector<ListenItem> items{item("bad.flac"), item("good.flac"), item("replaced.flac")};
  // The third file changed after its item was read.
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET size = 99 WHERE id = ?1", items[2].id));
  int embeds = 0;
  auto got = listen_step_with(
      store(), decode_song_for_model,
      [&](const std::vector<std::vector<float>>& windows) -> base::Result<std::vector<float>> {
        ++embeds;
        EXPECT_FALSE(windows.empty());
        return std::vector<float>{1.0f, 2.0f};
      },
      items, [] { return false; }, 0.25, {}, record());
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(*got, 1u);
  EXPECT_EQ(embeds, 2);
  ASSERT_EQ(reported_.size(), 3u);
  EXPECT_TRUE(reported_[0].starts_with("0:")) << reported_[0];
  EXPECT_NE(reported_[0], "0:stored");
  EXPECT_EQ(reported_[1], "1:stored");
  EXPECT_EQ(reported_[2], "2:declined");
  EXPECT_EQ(vectors(), 1u);
}

TEST_F(ListenStepTest, WithASlowModelTheDecoderIsNeverMoreThanOneSongAhead) {
  std::vector<ListenItem> items;
  for (int i = 0; i < 6; ++i) items.push_back(item(fmt::format("{}.flac", i)));
  std::vector<int> decoded_at_embed;
  std::size_t embedding = 0;
  auto slow = [&](const std::vector<std::vector<float>>&) -> base::Result<std::vector<float>> {
    std::unique_lock lock(lock_);
    if (embedding == 0) {
      // The model is slow on the first song: the decoder fills the channel,
      // decodes one more and then has to wait for room.
      changed_.wait(lock, [&] { return decodes_ >= 3; });
    }
    decoded_at_embed.push_back(decodes_);
    ++embedding;
    return std::vector<float>{1.0f};
  };
  auto got = listen_step_with(store(), counting_decode(), slow, items, [] { return false; }, 0.25, {}, record());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 6u);
  ASSERT_EQ(decoded_at_embed.size(), 6u);
  for (std::size_t k = 0; k < decoded_at_embed.size(); ++k) {
    EXPECT_LE(decoded_at_embed[k], static_cast<int>(k) + 3) << k;
  }
  EXPECT_EQ(decoded_at_embed[0], 3);
}

TEST_F(ListenStepTest, AStopDuringTheModelLoopEndsItAndTheDecoderWithIt) {
  std::vector<ListenItem> items;
  for (int i = 0; i < 5; ++i) items.push_back(item(fmt::format("{}.flac", i)));
  std::atomic<int> embeds{0};
  auto got = listen_step_with(
      store(), counting_decode(),
      [&](const std::vector<std::vector<float>>&) -> base::Result<std::vector<float>> {
        ++embeds;
        return std::vector<float>{1.0f};
      },
      items, [&] { return embeds.load() >= 2; }, 0.25, {}, record());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 2u);
  EXPECT_EQ(reported_.size(), 2u);
}

TEST_F(ListenStepTest, ADecoderThatThrowsFailsTheStepAfterTheJoin) {
  const std::vector<ListenItem> items{item("a.flac"), item("b.flac")};
  auto got = listen_step_with(
      store(),
      [](const ListenItem& it, double) -> base::Result<core::models::ModelWindows> {
        if (it.path.ends_with("b.flac")) throw std::runtime_error("decoder blew up");
        return core::models::ModelWindows{{std::vector<float>(4, 0.5f)}, 1.0};
      },
      plain_embed(), items, [] { return false; }, 0.25, {}, record());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().chain(), "listening: the decoder failed: decoder blew up");
}

TEST_F(ListenStepTest, TheAudioModelHearsARealSong) {
  const fs::path model_path = dir().path() / "layers.onnx";
  core::models::testing::write_layers_model(model_path);
  auto env = core::models::ort_environment();
  ASSERT_TRUE(env) << env.error().chain();
  base::MapEnv vars;
  auto model = core::models::build_audio_session(*env, model_path, {.threads = 1, .thread_manager = true}, vars);
  ASSERT_TRUE(model) << model.error().chain();
  const fs::path song = dir().path() / "song.flac";
  ASSERT_TRUE(testing::run(fmt::format("sox -n -r 44100 -c 2 '{}' synth 3 sine 330", song.string())));
  const std::vector<ListenItem> items{item("song.flac")};
  auto got = listen_step(store(), *model, items, [] { return false; }, 0.25, {}, record());
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(*got, 1u);
  EXPECT_EQ(reported_, std::vector<std::string>{"0:stored"});
  auto vec = store().audio_vec(items[0].id, kAudioModelId, kAudioPreproc);
  ASSERT_TRUE(vec && *vec);
  EXPECT_EQ((*vec)->size(), core::models::kAudioVecLen);
}

TEST_F(ListenStepTest, ReadersOfOneSong) {
  const auto a = item("a.flac");
  EXPECT_EQ(a.status, "embedded");
  EXPECT_EQ(a.size, 10);
  EXPECT_EQ(a.mtime, 20);
  auto ps = track_path_status(store(), a.id);
  ASSERT_TRUE(ps);
  EXPECT_EQ(ps->second, "embedded");
  auto missing = read_listen_item(store(), a.id + 10);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(core::sql::QueryError::NoRows));
  EXPECT_FALSE(track_path_status(store(), a.id + 10));
}

}  // namespace
}  // namespace tolvar::meta::pipeline

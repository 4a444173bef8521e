#include "core/store/vectors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kModel = "model-a";
constexpr std::string_view kPre = "v1";

class AudioVectors : public testing::StoreTest {
 protected:
  void put_raw(std::int64_t id, std::string_view model, std::string_view pre, std::vector<float> vec,
               std::optional<double> coverage, std::string_view cache_status = "trusted") {
    const auto bytes = encode_vector(vec);
    ASSERT_TRUE(store().db().execute(
        "INSERT OR REPLACE INTO audio_vec (track_id, model_id, preproc_version, vec, coverage, cache_status, source)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'server')",
        id, model, pre, sql::Blob(bytes), coverage, cache_status));
  }
  void queue(std::int64_t id) {
    ASSERT_TRUE(store().db().execute("INSERT INTO relisten (track_id, at) VALUES (?1, 5)", id));
  }
  std::vector<float> stored(std::int64_t id) {
    auto v = store().db().query_optional<std::vector<std::uint8_t>>("SELECT vec FROM audio_vec WHERE track_id = ?1", id);
    if (!v || !*v) return {};
    return decode_vector(**v);
  }
  std::int64_t queued(std::int64_t id) { return count("SELECT COUNT(*) FROM relisten WHERE track_id = " + std::to_string(id)); }
  ListenTrack listen_track(std::int64_t id) {
    return {id, text("SELECT path FROM tracks WHERE id = " + std::to_string(id)), 1, 1,
            text("SELECT status FROM tracks WHERE id = " + std::to_string(id))};
  }
};

TEST(VectorBlob, FourLittleEndianBytesPerComponentAndNoHeader) {
  EXPECT_THAT(encode_vector(std::vector<float>{1.0f, -2.0f}),
              ElementsAre(0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0));
  const std::vector<std::uint8_t> ten = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0xAA, 0xBB};
  EXPECT_THAT(decode_vector(ten), ElementsAre(1.0f, -2.0f));  // a 2-byte tail is left unread
  EXPECT_THAT(decode_vector(std::span(ten).first(3)), IsEmpty());
  EXPECT_THAT(decode_vector({}), IsEmpty());
}

TEST_F(AudioVectors, ReadersTakeWhateverLengthIsStoredAndRefuseAValueThatIsNoBlob) {
  const auto a = add_track("/m/a.flac", "embedded");
  const auto b = add_track("/m/b.flac", "embedded");
  ASSERT_TRUE(store().db().execute(
      "INSERT INTO audio_vec (track_id, model_id, preproc_version, vec) VALUES (?1, ?2, ?3, x'0000803F0000803F0102')",
      a, kModel, kPre));
  EXPECT_EQ(store().audio_vec(a, kModel, kPre).value(), (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(store().audio_vec(a, "other-model", kPre).value(), std::nullopt);
  EXPECT_EQ(store().audio_vec(a, kModel, "v2").value(), std::nullopt);

  ASSERT_TRUE(store().db().execute(
      "INSERT INTO audio_vec (track_id, model_id, preproc_version, vec) VALUES (?1, ?2, ?3, 'text')", b, kModel, kPre));
  EXPECT_FALSE(store().audio_vec(b, kModel, kPre));
  EXPECT_FALSE(store().audio_vectors(kModel, kPre));
}

// The coverage rule: a vector never gives way to one that heard less of the
// same song under the same model and preprocessing.
TEST_F(AudioVectors, EmbeddingKeepsTheVectorThatCoversMore) {
  struct Case {
    const char* what;
    std::optional<std::string_view> old_model;  // none: no stored vector
    std::string_view old_pre;
    std::optional<double> old_coverage;
    double new_coverage;
    bool replaced;
  };
  const Case cases[] = {
      {"no vector yet", std::nullopt, kPre, std::nullopt, 0.1, true},
      {"more coverage stays", kModel, kPre, 0.8, 0.5, false},
      {"equal coverage is replaced", kModel, kPre, 0.5, 0.5, true},
      {"less coverage is replaced", kModel, kPre, 0.3, 0.5, true},
      {"no coverage counts as 0", kModel, kPre, std::nullopt, 0.0, true},
      {"another model always goes", "model-b", kPre, 1.0, 0.1, true},
      {"another preprocessing always goes", kModel, "v0", 1.0, 0.1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto id = add_track(std::string("/m/") + c.what, "identified");
    if (c.old_model) put_raw(id, *c.old_model, c.old_pre, {9.0f}, c.old_coverage);
    queue(id);
    ASSERT_TRUE(store().put_embedding(id, kModel, kPre, std::vector<float>{1.0f, 2.0f}, c.new_coverage, "FP", 201.5));

    EXPECT_EQ(stored(id), (c.replaced ? std::vector<float>{1.0f, 2.0f} : std::vector<float>{9.0f}));
    if (c.replaced) {
      // A stored vector is always 'local' again, from this machine.
      EXPECT_EQ(text("SELECT cache_status || ' ' || source || ' ' || coverage FROM audio_vec WHERE track_id = " +
                     std::to_string(id)),
                "local local " + fmt::format("{:.1f}", c.new_coverage));
    }
    // Whatever the rule decided, the song is off the queue and embedded.
    EXPECT_EQ(queued(id), 0);
    EXPECT_EQ(text("SELECT status || ' ' || fingerprint || ' ' || duration_s || ' ' || (error IS NULL)"
                   " FROM tracks WHERE id = " + std::to_string(id)),
              "embedded FP 201.5 1");
  }
}

TEST_F(AudioVectors, AFailedEmbeddingChangesNothing) {
  const auto id = add_track("/m/a.flac", "identified");
  put_raw(id, kModel, kPre, {9.0f}, 0.1);
  queue(id);
  ASSERT_TRUE(store().db().execute_batch(
      "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF status ON tracks BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  EXPECT_FALSE(store().put_embedding(id, kModel, kPre, std::vector<float>{1.0f}, 1.0, "FP", 10));
  EXPECT_EQ(stored(id), std::vector<float>{9.0f});
  EXPECT_EQ(queued(id), 1);
  EXPECT_EQ(text("SELECT status FROM tracks WHERE id = " + std::to_string(id)), "identified");
}

TEST_F(AudioVectors, SharedVectorsAreKeptOnlyForTheFileThatWasHeard) {
  struct Case {
    const char* what;
    std::string status;
    std::int64_t listened_mtime;  // the file's mtime is 1
    std::optional<double> old_coverage;  // none: no stored vector
    bool stored;
    bool leaves_queue;
  };
  const Case cases[] = {
      {"unchanged file", "identified", 1, std::nullopt, true, true},
      {"file changed since", "identified", 2, std::nullopt, false, false},
      {"track failed", "error", 1, std::nullopt, false, true},
      {"track not yet read", "new", 1, std::nullopt, false, true},
      {"stored vector covers more", "tagged", 1, 0.9, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto id = add_track(std::string("/m/") + c.what, c.status);
    if (c.old_coverage) put_raw(id, kModel, kPre, {9.0f}, c.old_coverage);
    queue(id);
    ListenTrack track = listen_track(id);
    track.mtime = c.listened_mtime;
    EXPECT_EQ(store().put_shared_audio_vec(track, kModel, kPre, std::vector<float>{3.0f}, "server", 0.5).value(),
              c.stored);
    EXPECT_EQ(stored(id) == std::vector<float>{3.0f}, c.stored);
    EXPECT_EQ(queued(id), c.leaves_queue ? 0 : 1);
  }
  const auto local = add_track("/m/local", "identified");
  EXPECT_TRUE(store().put_local_audio_vec(listen_track(local), kModel, kPre, std::vector<float>{4.0f}, 1.0).value());
  EXPECT_EQ(store().audio_vec_source(local).value(), "local");
  EXPECT_EQ(store().audio_vec_source(add_track("/m/none")).value(), std::nullopt);
}

TEST_F(AudioVectors, SongsHeardLessThanTheTargetAreQueuedOnce) {
  const auto at_target = add_track("/m/1", "tagged");
  const auto below = add_track("/m/2", "tagged");
  const auto no_coverage = add_track("/m/3", "embedded");
  const auto remote = add_track("/m/4", "remote");
  const auto missing = add_track("/m/5", "missing");
  const auto duplicate = add_track("/m/6", "tagged");
  const auto other_model = add_track("/m/7", "tagged");
  const auto failed = add_track("/m/8", "error");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET duplicate_of = ?1 WHERE id = ?2", below, duplicate));
  put_raw(at_target, kModel, kPre, {1}, 0.6);
  for (auto id : {below, remote, missing, duplicate, failed}) put_raw(id, kModel, kPre, {1}, 0.5);
  put_raw(no_coverage, kModel, kPre, {1}, std::nullopt);
  put_raw(other_model, "model-b", kPre, {1}, 0.1);

  const auto before = base::clock().unix_seconds();
  EXPECT_EQ(store().queue_relisten_below(kModel, kPre, 0.6, "remote", "missing").value(), 2u);
  EXPECT_EQ(text("SELECT group_concat(track_id) FROM (SELECT track_id FROM relisten ORDER BY track_id)"),
            fmt::format("{},{}", below, no_coverage));
  EXPECT_GE(count("SELECT MIN(at) FROM relisten"), before);
  EXPECT_EQ(store().relisten_count().value(), 2);

  // A song already queued keeps its place and time.
  ASSERT_TRUE(store().db().execute("UPDATE relisten SET at = 7"));
  EXPECT_EQ(store().queue_relisten_below(kModel, kPre, 0.6, "remote", "missing").value(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM relisten WHERE at = 7"), 2);
}

TEST_F(AudioVectors, TheListeningWorkListAndItsBacklog) {
  folders::detail::reset_folder_state_for_tests();
  folders::set_managed_roots({"/lib"});
  struct Row {
    const char* path;
    const char* status;
    std::optional<const char*> fingerprint;
    std::optional<std::string_view> model;  // of the stored vector
    bool queued;
  };
  const Row rows[] = {
      {"/lib/b", "identified", "FP", std::nullopt, false},   // never listened
      {"/lib/a", "tagged", "FP", "model-b", false},          // vector of another model
      {"/else/c", "tagged", "FP", kModel, true},             // queued again
      {"/lib/d", "tagged", "FP", kModel, false},             // done
      {"/lib/e", "identified", "", std::nullopt, false},     // empty fingerprint
      {"/lib/f", "identified", std::nullopt, std::nullopt, false},
      {"/lib/g", "missing", "FP", std::nullopt, false},
      {"/lib/h", "error", "FP", std::nullopt, false},
      {"/else/i", "unidentified", "FP", std::nullopt, false},  // never listened, outside
  };
  for (const auto& r : rows) {
    const auto id = add_track(r.path, r.status);
    ASSERT_TRUE(store().db().execute("UPDATE tracks SET fingerprint = ?2 WHERE id = ?1", id, r.fingerprint));
    if (r.model) put_raw(id, *r.model, kPre, {1}, 1.0);
    if (r.queued) queue(id);
  }
  auto paths = [](const std::vector<ListenTrack>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.path);
    return out;
  };
  auto lists = store().tracks_to_listen(kModel, kPre).value();
  EXPECT_THAT(paths(lists.managed), ElementsAre("/lib/a", "/lib/b"));
  EXPECT_THAT(paths(lists.others), ElementsAre("/else/c", "/else/i"));
  EXPECT_EQ(store().listen_queue_counts(kModel, kPre).value(), (ListenBacklog{2, 1, 1}));

  // Hands-off: nothing counts as managed.
  folders::set_hands_off(true, dir().path());
  lists = store().tracks_to_listen(kModel, kPre).value();
  EXPECT_THAT(lists.managed, IsEmpty());
  EXPECT_EQ(lists.others.size(), 4u);
  folders::detail::reset_folder_state_for_tests();
}

TEST_F(AudioVectors, TheGalaxyReadsTheVectorsOfTrackThatCanBeCharted) {
  const auto a = add_track("/m/a", "new");
  const auto b = add_track("/m/b", "remote");
  const auto c = add_track("/m/c", "missing");
  const auto d = add_track("/m/d", "error");
  const auto e = add_track("/m/e", "tagged");
  const auto f = add_track("/m/f", "tagged");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET duplicate_of = ?1 WHERE id = ?2", e, f));
  for (auto id : {f, e, d, c, b, a}) put_raw(id, kModel, kPre, {static_cast<float>(id)}, 1.0);
  put_raw(add_track("/m/g", "tagged"), "model-b", kPre, {7}, 1.0);

  const auto all = store().audio_vectors(kModel, kPre).value();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], std::pair(a, std::vector<float>{static_cast<float>(a)}));
  EXPECT_EQ(all[1].first, d);
  EXPECT_EQ(all[2].first, e);
}

TEST_F(AudioVectors, CacheVerdictsAndFailures) {
  const auto a = add_track("/m/a", "tagged");
  const auto b = add_track("/m/b", "tagged");
  put_raw(a, kModel, kPre, {1}, std::nullopt, "local");
  put_raw(b, kModel, kPre, {1}, 0.25, "local");
  EXPECT_EQ(store().audio_coverage(a, kModel, kPre).value(), 0.0);
  EXPECT_EQ(store().audio_coverage(b, kModel, kPre).value(), 0.25);
  EXPECT_EQ(store().audio_coverage(b, "model-b", kPre).value(), std::nullopt);

  ASSERT_TRUE(store().set_cache_status(a, "flagged"));
  ASSERT_TRUE(store().set_cache_status(b, "trusted"));
  ASSERT_TRUE(store().set_cache_status(add_track("/m/c"), "flagged"));  // no vector: no change, no error
  EXPECT_THAT(store().flagged_tracks().value(), ElementsAre(a));

  ASSERT_TRUE(store().put_fingerprint(b, "FP2", 12.5));
  EXPECT_EQ(text("SELECT status || fingerprint || duration_s FROM tracks WHERE id = " + std::to_string(b)),
            "embeddedFP212.5");
  ASSERT_TRUE(store().set_track_error(b, "decode failed"));
  EXPECT_EQ(text("SELECT status || ' ' || error FROM tracks WHERE id = " + std::to_string(b)), "error decode failed");
}

}  // namespace
}  // namespace tolvar::core::store

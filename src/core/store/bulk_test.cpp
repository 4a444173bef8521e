#include "core/store/bulk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/siphash.h"
#include "core/store/text_vectors.h"
#include "core/store/vectors.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

const std::vector<std::string> kGalaxyKeys = {"TITLE", "TIT2",  "©nam",  "ARTIST", "TPE1", "©ART", "ALBUMARTIST",
                                              "ALBUM ARTIST", "TPE2", "aART", "ALBUM", "TALB", "©alb"};
const std::vector<std::string> kDateFields = {"originaldate", "originalyear", "date"};

bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return low(x) == low(y);
  });
}

class BulkReads : public testing::StoreTest {
 protected:
  void run(const std::string& sql) { ASSERT_TRUE(store().db().execute_batch(sql)) << sql; }

  // A few hundred tracks with every kind of row the bulk reads look at,
  // spread so that each track has its own mix.
  void fill_library(int n) {
    ASSERT_TRUE(store().db().execute_batch("BEGIN"));
    ASSERT_TRUE(store().db().execute_batch(
        "INSERT INTO album_merge_flat (from_key, title, album_artist, art_key) VALUES"
        " ('artist 1|album 1', 'Merged One', 'Someone', NULL), ('artist 2|album 2', 'Renamed', NULL, 'k')"));
    const char* statuses[] = {"new", "tagged", "identified", "missing", "remote", "error", "embedded"};
    for (int i = 1; i <= n; ++i) {
      const auto id = add_track(fmt::format("/m/{:04}.flac", i), statuses[i % 7]);
      const std::string artist = fmt::format("Artist {}", i % 5);
      const std::string album = fmt::format("Album {}", i % 5);
      ASSERT_TRUE(store().db().execute("UPDATE tracks SET artist = ?2, album = ?3, title = ?4 WHERE id = ?1", id,
                                       artist, album, fmt::format("Song {}", i)));
      if (i % 3 == 0) {
        TrackIdentity identity;
        identity.mb_recording_id = fmt::format("rec-{}", i);
        identity.title = fmt::format("Song {}", i);
        identity.artist = artist;
        identity.album = album;
        identity.track_no = i % 12;
        identity.mb_release_group_id = i % 2 ? std::optional<std::string>("rg") : std::nullopt;
        ASSERT_TRUE(store().set_identity(id, identity));
      }
      if (i % 4 == 0) run(fmt::format("INSERT INTO field_override VALUES ({}, 'year', '19{:02}')", id, i % 100));
      if (i % 6 == 0) run(fmt::format("INSERT INTO field_override VALUES ({}, 'f:label', 'L{}' || char(0) || 'M')", id, i));
      if (i % 5 == 0) run(fmt::format("INSERT INTO field_override VALUES ({}, 'title', 'Mine {}')", id, i));
      if (i % 2 == 0) {
        run(fmt::format("INSERT INTO mutant_tag VALUES ({0}, '{1}', 'T{0}', {0}), ({0}, 'ARTIST', '', 7),"
                        " ({0}, 'comment', 'c', 1), ({0}, '©nam', 'n', 2)",
                        id, i % 4 == 0 ? "title" : "TITLE"));
      }
      run(fmt::format("INSERT INTO text_tag VALUES ({0}, 'Last.fm', 'tag', 'recording', 'rock', 0.5),"
                      " ({0}, 'MusicBrainz', 'genre', 'release-group', 'rock', 1),"
                      " ({0}, 'Discogs', 'style', 'artist', 'tag {1}', 0.25)",
                      id, i % 9));
      if (i % 7 == 0) run(fmt::format("INSERT INTO tag_hidden VALUES ({}, 'Last.fm', 'tag', 'rock')", id));
      if (i % 3 == 1) {
        run(fmt::format("INSERT INTO track_field (track_id, source, level, field, value, ord) VALUES"
                        " ({0}, 'MusicBrainz', 'release', 'date', '20{1:02}-01-02', 0),"
                        " ({0}, 'MusicBrainz', 'recording', 'originaldate', '19{1:02}', 0),"
                        " ({0}, 'Discogs', 'release', 'label', 'Lab', 0), ({0}, 'Discogs', 'release', 'date', '2001', 1)",
                        id, i % 100));
      }
      if (i % 8 != 0) {
        ASSERT_TRUE(store().db().execute(
            "INSERT INTO audio_vec (track_id, model_id, preproc_version, vec) VALUES (?1, ?2, 'v1', ?3)", id,
            i % 11 == 0 ? "other" : "m", sql::Blob(encode_vector(std::vector<float>(8, static_cast<float>(i))))));
        ASSERT_TRUE(store().put_text_vec(id, i % 13 == 0 ? "v0" : "v1", std::vector<float>{1.0f * i, 2.0f}));
      }
    }
    ASSERT_TRUE(store().db().execute("UPDATE tracks SET duplicate_of = 1 WHERE id % 17 = 0"));
    ASSERT_TRUE(store().db().execute_batch("COMMIT"));
  }
};

TEST_F(BulkReads, WholeLibraryReadsEqualTheRowByRowReads) {
  constexpr int kTracks = 300;
  fill_library(kTracks);
  const auto rows = store().galaxy_rows(kGalaxyKeys).value();
  const auto names = store().visible_tag_names().value();
  const auto shown = store().shown_fields_all(kDateFields).value();
  const auto audio = store().audio_vectors("m", "v1").value();
  const auto text = text_vectors_all(store(), "v1").value();
  ASSERT_EQ(rows.paths.size(), static_cast<std::size_t>(kTracks));

  std::size_t audio_at = 0, text_at = 0;
  for (std::int64_t id = 1; id <= kTracks; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(rows.paths.at(id), store().track_path(id).value());

    const auto identity = store().track_identity(id).value();
    EXPECT_EQ(rows.identities.contains(id), identity.has_value());
    if (identity) {
      EXPECT_EQ(rows.identities.at(id), *identity);
    }

    const auto merge = store().album_merge_of(id).value();
    EXPECT_EQ(rows.merged.contains(id), merge.has_value());
    if (merge) {
      EXPECT_EQ(rows.merged.at(id), std::pair(merge->title, merge->album_artist));
    }

    const auto overrides = store().field_overrides(id).value();
    EXPECT_EQ(rows.overrides.contains(id) ? rows.overrides.at(id) : std::vector<FieldValue>(), overrides);

    std::vector<std::tuple<std::string, std::string, std::int64_t>> own;
    if (!identity) {
      const auto tags = store().mutant_tags_at(id).value();
      for (const auto& t : tags) {
        if (std::ranges::any_of(kGalaxyKeys, [&](const auto& k) { return ascii_iequal(k, std::get<0>(t)); })) {
          own.push_back(t);
        }
      }
    }
    EXPECT_EQ(rows.file_tags.contains(id) ? rows.file_tags.at(id) : decltype(own)(), own);

    std::vector<std::string> visible;
    const auto tags = store().visible_text_tags(id).value();
    for (const auto& t : tags) visible.push_back(t.name);
    EXPECT_THAT(names.contains(id) ? names.at(id) : std::vector<std::string>(), UnorderedElementsAreArray(visible));

    auto fields = store().shown_track_fields(id).value();
    std::erase_if(fields, [](const TrackField& f) { return std::ranges::find(kDateFields, f.field) == kDateFields.end(); });
    std::ranges::sort(fields, {}, [](const TrackField& f) { return std::tie(f.field, f.source, f.level, f.value); });
    auto bulk_fields = shown.contains(id) ? shown.at(id) : std::vector<TrackField>();
    std::ranges::sort(bulk_fields, {}, [](const TrackField& f) { return std::tie(f.field, f.source, f.level, f.value); });
    EXPECT_EQ(bulk_fields, fields);

    const auto status = store().db().query_one<std::string>("SELECT status FROM tracks WHERE id = ?1", id).value();
    const bool duplicate = id % 17 == 0;
    if (auto v = store().audio_vec(id, "m", "v1").value(); v && status != "remote" && status != "missing" && !duplicate) {
      ASSERT_LT(audio_at, audio.size());
      EXPECT_EQ(audio[audio_at++], std::pair(id, *v));
    }
    if (auto v = store().text_vec(id, "v1").value()) {
      ASSERT_LT(text_at, text.size());
      EXPECT_EQ(text[text_at++], std::pair(id, *v));
    }
  }
  EXPECT_EQ(audio_at, audio.size());
  EXPECT_EQ(text_at, text.size());
}

TEST_F(BulkReads, EdgesOfTheGalaxyRows) {
  const auto plain = add_track("/m/plain", "tagged");
  const auto known = add_track("/m/known", "identified");
  TrackIdentity identity;
  identity.mb_recording_id = "rec";
  identity.title = "T";
  ASSERT_TRUE(store().set_identity(known, identity));
  for (auto id : {plain, known}) {
    run(fmt::format("INSERT INTO mutant_tag VALUES ({}, 'title', 'x', 3), ({}, 'TITLEX', 'y', 3)", id, id));
  }
  run(fmt::format("INSERT INTO field_override VALUES ({0}, 'year', '1999'), ({0}, 'f:label', 'L')", plain));

  auto rows = store().galaxy_rows(std::vector<std::string>{"TITLE"}).value();
  EXPECT_EQ(rows.file_tags.at(plain), (std::vector{std::tuple<std::string, std::string, std::int64_t>("title", "x", 3)}));
  EXPECT_FALSE(rows.file_tags.contains(known));
  EXPECT_THAT(rows.overrides.at(plain), ElementsAre(FieldValue{"f:label", "L"}, FieldValue{"year", "1999"}));

  rows = store().galaxy_rows({}).value();
  EXPECT_THAT(rows.file_tags, IsEmpty());
  EXPECT_EQ(rows.paths.size(), 2u);
  EXPECT_EQ(rows.identities.size(), 1u);
  EXPECT_EQ(rows.overrides.size(), 1u);
}

TEST_F(BulkReads, ShownFieldsLayTheUsersValuesOver) {
  const auto year_only = add_track("/m/a", "tagged");
  const auto hidden_only = add_track("/m/b", "tagged");
  run(fmt::format("INSERT INTO field_override VALUES ({}, 'year', '1999')", year_only));
  run(fmt::format("INSERT INTO text_tag VALUES ({0}, 'Last.fm', 'tag', 'recording', 'x', 1);"
                  " INSERT INTO tag_hidden VALUES ({0}, 'Last.fm', 'tag', 'x')",
                  hidden_only));

  const auto shown = store().shown_fields_all(std::vector<std::string>{"date"}).value();
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_THAT(shown.at(year_only), ElementsAre(TrackField{"You", "release", "date", "1999"}));
  EXPECT_THAT(store().shown_fields_all({}).value(), IsEmpty());
  EXPECT_FALSE(store().visible_tag_names().value().contains(hidden_only));
}

class ContentHash : public testing::StoreTest {
 protected:
  void run(const std::string& sql) { ASSERT_TRUE(store().db().execute_batch(sql)) << sql; }
  std::uint64_t hash() {
    auto h = library_content_hash(store());
    EXPECT_TRUE(h) << h.error().chain();
    return h.value_or(0);
  }
};

TEST_F(ContentHash, SameAcrossAReopenAndChangedOnlyByWhatTheGalaxyShows) {
  const auto a = add_track("/m/a", "tagged");
  const auto b = add_track("/m/b", "identified");
  run(fmt::format(
      "INSERT INTO text_tag VALUES ({0}, 'Last.fm', 'tag', 'recording', 'rock', 0.5);"
      " INSERT INTO popularity VALUES ({0}, 10, 20, 30); INSERT INTO track_rating VALUES ({1}, 7, 1);"
      " INSERT INTO field_override VALUES ({1}, 'title', 'Mine'); INSERT INTO mutant_tag VALUES ({0}, 'TITLE', 'x', 1)",
      a, b));
  ASSERT_TRUE(store().put_embedding(a, "m", "v1", std::vector<float>{1, 2}, 1.0, "FP", 10));
  ASSERT_TRUE(store().put_text_vec(b, "v1", std::vector<float>{3}));
  const auto before = hash();
  EXPECT_EQ(hash(), before);
  {
    auto again = Store::open(dir() / "library.db");
    ASSERT_TRUE(again) << again.error().chain();
    EXPECT_EQ(library_content_hash(*again).value(), before);
  }

  struct Change {
    const char* sql;
    bool changes;
  };
  const Change changes[] = {
      {"UPDATE tracks SET size = 99", false},
      {"UPDATE tracks SET fingerprint = 'other'", false},
      {"UPDATE tracks SET text_dirty = 1", false},
      {"UPDATE popularity SET playcount = 99", false},
      {"UPDATE tracks SET title = 'New' WHERE id = 1", true},
      {"UPDATE tracks SET duplicate_of = 2 WHERE id = 1", true},
      {"UPDATE text_tag SET weight = 0.75", true},
      {"UPDATE track_rating SET half = 8", true},
      {"UPDATE field_override SET value = 'Other'", true},
      {"UPDATE popularity SET listeners = 11", true},
      {"UPDATE audio_vec SET vec = x'0000803F'", true},
      {"UPDATE text_vec SET textproc_version = 'v2'", true},
      {"UPDATE mutant_tag SET value = ''", true},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.sql);
    const auto was = hash();
    run(c.sql);
    EXPECT_EQ(hash() != was, c.changes);
  }
}

// The exact stream: each query's text and 0xFF, then each value by its
// storage type, and nothing else.
TEST_F(ContentHash, FeedsQueriesAndValuesByStorageType) {
  const std::string_view queries[] = {
      "SELECT id, path, status, title, artist, album, album_artist, mb_recording_id, duplicate_of FROM tracks ORDER BY id",
      "SELECT track_id, model_id, preproc_version, vec FROM audio_vec ORDER BY track_id",
      "SELECT track_id, textproc_version, vec FROM text_vec ORDER BY track_id",
      "SELECT track_id, source, kind, level, name, weight FROM text_tag ORDER BY track_id, source, kind, level, name",
      "SELECT track_id, field, value FROM field_override ORDER BY track_id, field",
      "SELECT track_id, listeners FROM popularity ORDER BY track_id",
      "SELECT track_id, half FROM track_rating ORDER BY track_id",
      "SELECT track_id, key, value FROM mutant_tag ORDER BY track_id, key",
  };
  std::vector<std::uint8_t> stream;
  auto bytes = [&](std::string_view s) { stream.insert(stream.end(), s.begin(), s.end()); };
  auto u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) stream.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto text_value = [&](std::string_view s) {
    u64(s.size());
    bytes(s);
  };
  auto query = [&](int i) {
    bytes(queries[i]);
    stream.push_back(0xFF);
  };

  for (int i = 0; i < 8; ++i) query(i);
  EXPECT_EQ(hash(), base::siphash13(stream));  // an empty library: the same value everywhere

  stream.clear();
  ASSERT_TRUE(store().db().execute("INSERT INTO tracks (id, path, size, mtime, status) VALUES (-2, 'p', 1, 1, 'new')"));
  ASSERT_TRUE(store().db().execute("INSERT INTO text_tag VALUES (-2, 'S', 'k', 'l', 'n', 0.5)"));
  ASSERT_TRUE(store().db().execute("INSERT INTO audio_vec (track_id, model_id, preproc_version, vec) VALUES (-2, 'm', 'v', x'0102')"));
  query(0);
  u64(static_cast<std::uint64_t>(-2));
  text_value("p");
  text_value("new");
  for (int i = 0; i < 6; ++i) stream.push_back(0x00);  // five names and no duplicate
  query(1);
  u64(static_cast<std::uint64_t>(-2));
  text_value("m");
  text_value("v");
  text_value("\x01\x02");
  query(2);
  query(3);
  u64(static_cast<std::uint64_t>(-2));
  for (auto s : {"S", "k", "l", "n"}) text_value(s);
  u64(std::bit_cast<std::uint64_t>(0.5));
  for (int i = 4; i < 8; ++i) query(i);
  EXPECT_EQ(hash(), base::siphash13(stream));
}

}  // namespace
}  // namespace tolvar::core::store

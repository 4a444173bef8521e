#include "meta/pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "base/env.h"
#include "base/service_keys.h"
#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "meta/pipeline/progress.h"
#include "core/folders/folder_state.h"
#include "meta/tags/track_number_style.h"
#include "meta/settings/ui_prefs.h"
#include <nlohmann/json.hpp>

namespace tolvar::meta::pipeline {
namespace {

namespace fs = std::filesystem;

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = core::store::Store::open(dir_.path() / "library.db");
    ASSERT_TRUE(s) << s.error().chain();
    store_.emplace(std::move(*s));
    data_ = dir_.path() / "data";
    fs::create_directories(data_);
    core::folders::set_hands_off(false, data_);
    services::install_install_key_source({});
    todo::install_todo_settings_source({});
  }
  void TearDown() override {
    core::folders::detail::reset_folder_state_for_tests();
    tags::set_track_number_style(0);
    services::install_install_key_source({});
    todo::install_todo_settings_source({});
  }
  void write(const char* name, const char* json) { std::ofstream(data_ / name) << json; }
  Pipeline job(JobKind kind) {
    return pipeline_for_job(*store_, "m", kind, base::KeyLookup(env_, data_, std::nullopt), data_);
  }

  tolvar::testing::TempDir dir_;
  fs::path data_;
  std::optional<core::store::Store> store_;
  base::MapEnv env_;
};

TEST_F(PipelineTest, AFreshContextHasTheDefaults) {
  Pipeline p(*store_, dir_.path() / "models", ServiceKeys{});
  EXPECT_TRUE(p.listen);
  EXPECT_TRUE(p.share_songs);
  EXPECT_TRUE(p.musicbrainz);
  EXPECT_EQ(p.failed_lookups, 0u);
  EXPECT_FALSE(p.shared_cache);
  EXPECT_TRUE(p.direct_ids.empty());
  EXPECT_EQ(p.worker_cache.size(), 0u);
  const std::array<std::uint8_t, 24> expected{1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                              1, 1, 1, 1, 1, 1, 1, 1, 1, 255};
  std::array<std::uint8_t, 24> bytes{};
  std::memcpy(bytes.data(), &p.todo, sizeof p.todo);
  EXPECT_EQ(bytes, expected);

  ServiceKeys keys;
  keys.acoustid = "k";
  Pipeline listen = Pipeline::new_for_listen(*store_, "models", keys);
  EXPECT_EQ(listen.models_dir, fs::path("models"));
  EXPECT_EQ(listen.keys.acoustid, "k");
}

TEST_F(PipelineTest, ShareSongsFromTheViewPreferences) {
  struct Case {
    const char* view;
    bool expected;
  };
  for (const auto& c : std::vector<Case>{{nullptr, true},
                                         {R"({"share_songs": false, "share_hands_off": true})", false},
                                         {R"({"share_songs": "no", "share_hands_off": false})", true},
                                         {R"({"share_songs": null, "share_hands_off": false})", true},
                                         {R"({"share_hands_off": false})", false},
                                         {R"({"share_hands_off": true})", true},
                                         {"not json", true}}) {
    fs::remove(data_ / "view.json");
    if (c.view != nullptr) write("view.json", c.view);
    EXPECT_EQ(job(JobKind::Other).share_songs, c.expected)
        << (c.view ? c.view : "no file");
  }
}

TEST_F(PipelineTest, MusicBrainzOnlyWhereTheInterfaceSettingsAllow) {
  struct Case {
    const char* ui;
    bool expected;
  };
  for (const auto& c : std::vector<Case>{{nullptr, false},
                                         {R"({"musicbrainz": true})", true},
                                         {R"({"new_inbox": false})", false},
                                         {R"({"new_inbox_on": true, "new_inbox": false})", true},
                                         {R"({"new_inbox_on": true, "new_inbox": true, "musicbrainz": false})", false}}) {
    fs::remove(data_ / "ui.json");
    if (c.ui != nullptr) write("ui.json", c.ui);
    EXPECT_EQ(settings::musicbrainz_allowed(), c.expected) << (c.ui ? c.ui : "no file");
  }

  fs::remove(data_ / "ui.json");
  Pipeline p = job(JobKind::Other);
  EXPECT_FALSE(p.musicbrainz);
  auto refused = services::http_get(p.client, "musicbrainz.org", "https://musicbrainz.org/ws/2/recording/x?fmt=json",
                                    std::chrono::milliseconds(1100), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "not asked: musicbrainz.org is switched off for scans");
  EXPECT_FALSE(p.client.switched_off("api.acoustid.org"));
}

TEST_F(PipelineTest, TheSharedCacheIsAttachedOrSkippedWithALine) {
  ::testing::internal::CaptureStderr();
  Pipeline scan = job(JobKind::Scan);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("shared cache unavailable, going on without it: ", 0), 0u);
  EXPECT_FALSE(scan.shared_cache);

  std::string asked;
  std::optional<fs::path> asked_data;
  services::install_install_key_source(
      [&](std::string_view base, const std::optional<fs::path>& data) -> base::Result<services::CacheClient> {
        asked = base;
        asked_data = data;
        return services::CacheClient{std::string(base), "install-1", "secret-1"};
      });
  // The address is looked up as the service keys are: a key file, then the
  // environment over it.
  write("keys.env", "TOLVAR_CACHE_URL=http://127.0.0.1:7\n");
  ASSERT_TRUE(job(JobKind::AddFile).shared_cache);
  EXPECT_EQ(asked, "http://127.0.0.1:7");
  EXPECT_EQ(asked_data, data_);
  env_.set("TOLVAR_CACHE_URL", "http://127.0.0.1:9");
  ASSERT_TRUE(job(JobKind::FetchNow).shared_cache);
  EXPECT_EQ(asked, "http://127.0.0.1:9");
  fs::remove(data_ / "keys.env");
  env_ = base::MapEnv();
  ASSERT_TRUE(job(JobKind::Rescan).shared_cache);
  EXPECT_EQ(asked, services::kDefaultCacheUrl);
}

TEST_F(PipelineTest, EachJobTakesItsOwnSteps) {
  services::install_install_key_source(
      [](std::string_view base, const std::optional<fs::path>&) -> base::Result<services::CacheClient> {
        return services::CacheClient{std::string(base), "install-1", "secret-1"};
      });
  write("view.json", R"({"share_songs": false})");
  todo::TodoSettings numbered;
  numbered.numbering = 2;
  numbered.rules[static_cast<std::size_t>(todo::IssueKind::numbering)] = 0;
  todo::install_todo_settings_source([numbered] { return numbered; });
  struct Case {
    JobKind kind;
    bool listen, cache, share, todo, lookups;
  };
  // share/todo/lookups say whether the step ran: sharing off, the To Do
  // settings copied in and MusicBrainz off all come from the settings.
  for (const auto& c : std::vector<Case>{{JobKind::Scan, false, true, true, true, true},
                                         {JobKind::AddFile, true, true, true, true, true},
                                         {JobKind::FetchNow, true, true, true, true, true},
                                         {JobKind::Rescan, false, true, true, true, true},
                                         {JobKind::Reprocess, false, true, true, true, true},
                                         {JobKind::CompareAlbums, true, false, false, true, true},
                                         {JobKind::Embed, true, false, false, false, false},
                                         {JobKind::Other, true, false, true, true, true}}) {
    tags::set_track_number_style(0);
    Pipeline p = job(c.kind);
    const int k = static_cast<int>(c.kind);
    EXPECT_EQ(p.listen, c.listen) << k;
    EXPECT_EQ(p.shared_cache.has_value(), c.cache) << k;
    EXPECT_EQ(!p.share_songs, c.share) << k;
    EXPECT_EQ(p.todo == numbered, c.todo) << k;
    EXPECT_EQ(tags::track_number_style() == 3, c.todo) << k;
    EXPECT_EQ(!p.musicbrainz, c.lookups) << k;
    EXPECT_EQ(p.client.switched_off("musicbrainz.org"), c.lookups) << k;
  }
}

TEST_F(PipelineTest, TodoSettingsSetTheTrackNumberStyle) {
  struct Case {
    std::uint8_t rule;
    std::uint8_t numbering;
    std::uint8_t style;
  };
  for (const auto& c : std::vector<Case>{{0, 0, 1}, {0, 1, 2}, {0, 2, 3}, {0, 255, 0}, {1, 0, 0}, {2, 1, 0}}) {
    todo::TodoSettings s;
    s.rules[static_cast<std::size_t>(todo::IssueKind::numbering)] = c.rule;
    s.numbering = c.numbering;
    todo::install_todo_settings_source([s] { return s; });
    Pipeline p = job(JobKind::Other);
    EXPECT_EQ(p.todo, s);
    EXPECT_EQ(tags::track_number_style(), c.style) << int(c.rule) << "/" << int(c.numbering);
  }
}

TEST_F(PipelineTest, ServiceKeysComeThroughTheKeyLookup) {
  write("keys.env", "LASTFM_API_KEY=file-lastfm\n");
  env_.set("ACOUSTID_KEY", "env-acoustid");
  Pipeline p = job(JobKind::Other);
  EXPECT_EQ(p.keys.acoustid, "env-acoustid");
  EXPECT_EQ(p.keys.lastfm, "file-lastfm");
  EXPECT_FALSE(p.keys.discogs);

  // A key without its secret is no credential: Discogs is never asked.
  env_.set("DISCOGS_KEY", "dk");
  EXPECT_FALSE(job(JobKind::Other).keys.discogs);
  write("keys.env", "DISCOGS_SECRET=ds\nACOUSTID_KEY=file-acoustid\n");
  EXPECT_EQ(job(JobKind::Other).keys.discogs, "Discogs key=dk, secret=ds");
  EXPECT_EQ(job(JobKind::Other).keys.acoustid, "env-acoustid");  // the environment wins
  env_.set("DISCOGS_TOKEN", "dt");
  EXPECT_EQ(job(JobKind::Other).keys.discogs, "Discogs token=dt");
}

TEST(Progress, PhaseLabelsAndChartingReports) {
  EXPECT_EQ(phase_label(0), "Scanning files");
  EXPECT_EQ(phase_label(4), "Reading what people say");
  EXPECT_EQ(phase_label(7), "Comparing albums");
  EXPECT_EQ(phase_label(8), "");
  struct Case {
    double fraction;
    std::uint64_t done;
  };
  for (const auto& c : std::vector<Case>{{-0.5, 0}, {0.0, 0}, {0.4567, 457}, {0.4996, 500}, {1.0, 1000}, {3.0, 1000}, {NAN, 0}}) {
    Progress p = charting_progress(c.fraction, "laying out");
    EXPECT_EQ(p, (Progress{"laying out", c.done, 1000, kPhaseCharting})) << c.fraction;
  }
}

}  // namespace
}  // namespace tolvar::meta::pipeline

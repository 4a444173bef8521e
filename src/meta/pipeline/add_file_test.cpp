#include "meta/pipeline/add_file.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/folders/folder_state.h"
#include "core/testing/store_fixture.h"
#include "meta/pipeline/pipeline.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/testing/model_fixtures.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::pipeline {
namespace {

namespace fs = std::filesystem;
using meta::testing::run;

class AddFileTest : public tolvar::testing::StoreTest {
 protected:
  void SetUp() override {
    meta::testing::write_tiny_models(models_);
  }
  void TearDown() override { core::folders::set_hands_off(false, dir().path()); }

  Pipeline& context(bool online) {
    p_.emplace(store(), models_, ServiceKeys{});
    p_->share_songs = false;
    p_->todo.online = online;
    return *p_;
  }
  fs::path flac(const std::string& name, const std::string& title) {
    const auto path = dir().path() / name;
    EXPECT_TRUE(run(fmt::format("sox -n -r 11025 -c 1 '{}' synth 6 sine 300 sine 520", path.string())));
    EXPECT_TRUE(run(fmt::format("metaflac --set-tag='TITLE={}' --set-tag=ARTIST=Ann '{}'", title, path.string())));
    return path;
  }
  std::string column(const std::string& name, std::int64_t id) {
    return text(fmt::format("SELECT {} FROM tracks WHERE id = {}", name, id));
  }

  fs::path models_ = dir().path() / "models";
  std::optional<Pipeline> p_;
  testing::ScopedEnvVar no_lookups_{"TOLVAR_NO_LOOKUPS", "1"};
};

TEST_F(AddFileTest, AnAddedFileIsAnalysedAndIdentifiedAsTheSettingsSay) {
  const auto broken = dir().path() / "broken.mp3";
  meta::testing::spit(broken, std::string(8192, 'x'));
  // Bytes that aren't UTF-8 in the name.
  const fs::path not_text = dir().path() / std::string("caf\xe9.flac");
  fs::copy_file(flac("source.flac", "Source"), not_text);
  struct Case {
    const char* name;
    fs::path path;
    bool hands_off;
    bool online;
    bool fails;
    const char* error;  // a part of the error
    const char* status;  // empty: no row
    const char* title;
  };
  const std::vector<Case> cases = {
      {"online off: named from its own tags", flac("a.flac", "Alpha"), false, false, false, "", "tagged", "Alpha"},
      {"Hands-off with online on", flac("b.flac", "Beta"), true, true, false, "", "tagged", "Beta"},
      {"online and nothing found waits for its retry", flac("c.flac", "Gamma"), false, true, false, "", "embedded", "NULL"},
      {"undecodable: registered, then the error", broken, false, false, true, "", "new", "NULL"},
      {"a name that isn't UTF-8 is refused", not_text, false, false, true, "the file name isn't valid UTF-8", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::folders::set_hands_off(c.hands_off, dir().path());
    std::vector<Progress> reports;
    auto id = add_file(context(c.online), c.path, [&](const Progress& p) { reports.push_back(p); });
    if (c.fails) {
      ASSERT_FALSE(id);
      EXPECT_NE(id.error().chain().find(c.error), std::string::npos) << id.error().chain();
      const auto row = store().track_id_by_path(c.path.string()).value();
      if (std::string(c.status).empty()) {
        EXPECT_FALSE(row);
      } else {
        ASSERT_TRUE(row);
        EXPECT_EQ(column("status", *row), c.status);
      }
      continue;
    }
    ASSERT_TRUE(id) << id.error().chain();
    EXPECT_EQ(column("status", *id), c.status);
    EXPECT_EQ(column("title", *id), c.title);
    EXPECT_NE(column("fingerprint", *id), "NULL");
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM audio_vec WHERE track_id = {}", *id)), 1);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (Progress{c.path.string(), 1, 1, kPhaseReading}));
    if (std::string(c.status) == "tagged") {
      EXPECT_EQ(column("title_source", *id), "File");
    }
  }
}

TEST_F(AddFileTest, AnUnchangedFileIsNotAnalysedAgainAndKeepsItsId) {
  const auto path = flac("same.flac", "Same");
  auto first = add_file(context(false), path, {});
  ASSERT_TRUE(first) << first.error().chain();
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET fingerprint = 'kept' WHERE id = ?1", *first));
  std::vector<Progress> reports;
  auto again = add_file(context(false), path, [&](const Progress& p) { reports.push_back(p); });
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(column("fingerprint", *again), "kept");
  for (const auto& r : reports) EXPECT_NE(r.phase, kPhaseReading);
}

}  // namespace
}  // namespace tolvar::meta::pipeline

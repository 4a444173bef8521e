#include "meta/pipeline/album_lookup_step.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/folders/folder_state.h"
#include "core/testing/store_fixture.h"
#include "meta/pipeline/pipeline.h"

namespace tolvar::meta::pipeline {
namespace {

class AlbumLookupStepTest : public tolvar::testing::StoreTest {
 protected:
  void TearDown() override { core::folders::set_hands_off(false, dir().path()); }
};

TEST_F(AlbumLookupStepTest, FailuresInARowEndTheRunAndSwitchesKeepItFromAsking) {
  struct Case {
    const char* name;
    std::string outcomes;  // per due album: 'o' compared, 'x' failed
    bool hands_off = false;
    bool online = true;
    bool musicbrainz = true;
    std::uint64_t count = 0;
    std::vector<std::string> tried;
    std::vector<std::string> lines;  // on standard error
  };
  const std::vector<Case> cases = {
      {"Hands-off asks nothing", "o", true, true, true, 0, {}, {}},
      {"online lookups off ask nothing", "o", false, false, true, 0, {}, {}},
      {"MusicBrainz off asks nothing", "o", false, true, false, 0, {}, {}},
      {"nothing due", "", false, true, true, 0, {}, {}},
      {"two failures then a success go on",
       "xxoo",
       false,
       true,
       true,
       2,
       {"A1", "A2", "A3", "A4"},
       {"album lookup: A1: no answer 1", "album lookup: A2: no answer 2"}},
      {"three failures in a row give up",
       "xxxo",
       false,
       true,
       true,
       0,
       {"A1", "A2", "A3"},
       {"album lookup: A1: no answer 1", "album lookup: A2: no answer 2", "album lookup: A3: no answer 3",
        "album lookup stopped: no answer 3"}},
      {"one album, failing", "x", false, true, true, 0, {"A1"},
       {"album lookup: A1: no answer 1", "album lookup stopped: no answer 1"}},
      {"a success, then a failure at the end", "ox", false, true, true, 1, {"A1", "A2"},
       {"album lookup: A2: no answer 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::folders::set_hands_off(c.hands_off, dir().path());
    Pipeline p(store(), dir().path(), ServiceKeys{});
    p.todo.online = c.online;
    p.musicbrainz = c.musicbrainz;
    bool listed = false;
    std::vector<std::string> tried;
    AlbumLookupSteps steps{
        [&](Pipeline&) -> base::Result<std::vector<todo::LookupAlbum>> {
          listed = true;
          std::vector<todo::LookupAlbum> due;
          for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
            const auto label = fmt::format("A{}", i + 1);
            due.push_back({label, label, "Title", {}});
          }
          return due;
        },
        [&](Pipeline&, const todo::LookupAlbum& album, const StopFlag&) -> base::Result<void> {
          tried.push_back(album.label);
          const auto i = tried.size();
          if (c.outcomes[i - 1] == 'x') return base::fail(fmt::format("no answer {}", i));
          return {};
        }};
    std::vector<Progress> reports;
    const StopFlag stop{false};
    ::testing::internal::CaptureStderr();
    const auto count = album_lookup_step_with(p, steps, [&](const Progress& r) { reports.push_back(r); }, stop);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(listed, !c.hands_off && c.online && c.musicbrainz);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < err.size();) {
      const auto end = err.find('\n', at);
      lines.push_back(err.substr(at, end - at));
      at = end == std::string::npos ? err.size() : end + 1;
    }
    EXPECT_EQ(lines, c.lines);
    if (!tried.empty()) {
      EXPECT_EQ(reports.front(), (Progress{"A1", 0, c.outcomes.size(), kPhaseComparing}));
      const bool finished = c.count > 0;
      EXPECT_EQ(reports.back() == (Progress{"", c.outcomes.size(), c.outcomes.size(), kPhaseComparing}), finished);
    }
  }
}

TEST_F(AlbumLookupStepTest, AStopDuringAComparisonEndsSilentlyWithTheCountSoFar) {
  Pipeline p(store(), dir().path(), ServiceKeys{});
  StopFlag stop{false};
  int calls = 0;
  AlbumLookupSteps steps{[](Pipeline&) -> base::Result<std::vector<todo::LookupAlbum>> {
                           return std::vector<todo::LookupAlbum>{{"k1", "A1", "T", {}}, {"k2", "A2", "T", {}},
                                                                 {"k3", "A3", "T", {}}};
                         },
                         [&](Pipeline&, const todo::LookupAlbum&, const StopFlag&) -> base::Result<void> {
                           if (++calls == 1) return {};
                           stop = true;
                           return base::fail("stopped midway");
                         }};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(album_lookup_step_with(p, steps, {}, stop), 1u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(calls, 2);
}

TEST_F(AlbumLookupStepTest, TheLibraryHasNoAlbumDueUntilTheChecksJudgeComparisons) {
  add_track("/m/A/1.flac", "tagged");
  Pipeline p(store(), dir().path(), ServiceKeys{});
  const StopFlag stop{false};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(album_lookup_step(p, {}, stop), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace tolvar::meta::pipeline

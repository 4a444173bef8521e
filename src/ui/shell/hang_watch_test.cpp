#include "ui/shell/hang_watch.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/job_queue.h"
#include "engine/startup_services.h"

namespace tolvar::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the check second by second: each step says whether the UI thread
// and the page beat in that second, and whether the page says it is visible.
class HangSeconds {
 public:
  std::vector<std::string> step(bool ui_beats, bool page_beats, bool visible = true) {
    if (ui_beats) ++ui_count_;
    if (page_beats) ++page_count_;
    auto lines = hang_check(ui_, page_, ui_count_, page_count_, visible, [] { return std::string("#0 main"); },
                            "library");
    all_.insert(all_.end(), lines.begin(), lines.end());
    return lines;
  }
  void run(int seconds, bool ui_beats, bool page_beats, bool visible = true) {
    for (int i = 0; i < seconds; ++i) step(ui_beats, page_beats, visible);
  }
  const std::vector<std::string>& all() const { return all_; }

 private:
  HangTracker ui_;
  HangTracker page_;
  std::uint64_t ui_count_ = 0;
  std::uint64_t page_count_ = 0;
  std::vector<std::string> all_;
};

std::string ui_stalled() {
  return fmt::format("UI thread not answering for 5 s (exit step: \"{}\", library worker: {}); its stack: #0 main",
                     engine::current_exit_phase(), engine::current_job_label());
}

TEST(HangCheck, AShortStallLogsNothing) {
  HangSeconds watch;
  watch.run(3, true, true);
  watch.run(4, false, false);
  watch.run(3, true, true);
  EXPECT_THAT(watch.all(), IsEmpty());
}

TEST(HangCheck, AUIStallIsReportedOnceAndItsEndToo) {
  HangSeconds watch;
  watch.run(3, true, true);
  for (int i = 1; i <= 4; ++i) EXPECT_THAT(watch.step(false, false), IsEmpty()) << i;
  EXPECT_THAT(watch.step(false, false), ElementsAre(ui_stalled()));
  // However long it lasts, and the silent page is not blamed meanwhile.
  watch.run(10, false, false);
  EXPECT_THAT(watch.step(true, true), ElementsAre("UI thread answering again after about 15 s"));
  EXPECT_EQ(watch.all().size(), 2u);
}

TEST(HangCheck, AStalledPageIsReportedWhileTheUIThreadAnswers) {
  HangSeconds watch;
  watch.run(3, true, true);
  watch.run(4, true, false);
  EXPECT_THAT(watch.step(true, false), ElementsAre("the window's page not answering for 5 s (screen: library)"));
  watch.run(2, true, false);
  EXPECT_THAT(watch.step(true, true), ElementsAre("the window's page answering again after about 7 s"));
}

TEST(HangCheck, AHiddenPageAndAPageThatNeverBeatAreNotBlamed) {
  HangSeconds hidden;
  hidden.run(3, true, true);
  hidden.run(20, true, false, false);
  EXPECT_THAT(hidden.all(), IsEmpty());

  HangSeconds never;
  never.run(20, true, false);
  EXPECT_THAT(never.all(), IsEmpty());
}

TEST(HangCheck, BeforeTheFirstUIBeatOnlyThePageIsWatched) {
  HangSeconds watch;
  watch.step(false, true);
  watch.run(4, false, false);
  EXPECT_THAT(watch.step(false, false), ElementsAre("the window's page not answering for 5 s (screen: library)"));
}

TEST(PageBeat, KeepsTheLastScreenAndVisibility) {
  auto before = page_beat_state().beats;
  note_page_beat(false, "galaxy");
  note_page_beat(true, "inbox");
  auto state = page_beat_state();
  EXPECT_EQ(state.beats, before + 2);
  EXPECT_TRUE(state.visible);
  EXPECT_EQ(state.screen, "inbox");
}

}  // namespace
}  // namespace tolvar::ui

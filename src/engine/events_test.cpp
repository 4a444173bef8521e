#include "engine/events.h"

#include <gtest/gtest.h>

#include "engine/engine_test_support.h"

namespace tolvar::engine {
namespace {

using namespace testing_support;

class EventsTest : public EngineFixture {};

TEST_F(EventsTest, EachKindLogsWhatItShould) {
  struct Case {
    EngineEvent event;
    const char* line;  // nullptr: nothing logged
  };
  const std::vector<Case> cases = {
      {EngineEvent::Progress{"Scanning", 0, 10, ""}, "progress: Scanning 0/10"},
      {EngineEvent::Progress{"Scanning", 5, 10, ""}, nullptr},
      {EngineEvent::Progress{"Scanning", 10, 10, ""}, "progress: Scanning 10/10"},
      {EngineEvent::ScanEnded{false, 0, std::nullopt}, "scan ended: cancelled=false filed=0 error=None"},
      {EngineEvent::ScanEnded{true, 3, "can't \"read\""},
       "scan ended: cancelled=true filed=3 error=Some(\"can't \\\"read\\\"\")"},
      {EngineEvent::AddEnded{"a.mp3", false, "boom"}, "add ended: a.mp3: Err(\"boom\")"},
      {EngineEvent::AddEnded{"a.mp3", true, "Vega"}, "add ended: a.mp3: Ok(\"Vega\")"},
      {EngineEvent::Error{"it broke"}, "error: it broke"},
      {EngineEvent::LibraryRefused{"too new"}, "library refused: too new"},
      {EngineEvent::SaveStatus{true, "nope"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.kind());
    const auto before = log_lines().size();
    publish_event(c.event);
    const auto lines = log_lines();
    if (c.line) {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_EQ(lines.back(), c.line);
    } else {
      EXPECT_EQ(lines.size(), before);
    }
  }
  // Every event reached the sink, in order.
  auto got = events_now();
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].kind(), cases[i].event.kind());
}

TEST_F(EventsTest, AScanEndsEvenWithoutASink) {
  detail::clear_event_sink_for_test();
  set_scan_running(true);
  publish_event(EngineEvent::ScanEnded{false, 0, std::nullopt});
  EXPECT_FALSE(scan_running());
  EXPECT_EQ(log_count("scan ended: cancelled=false filed=0 error=None"), 1u);
  EXPECT_TRUE(events_now().empty());
}

TEST_F(EventsTest, TheWorkerMarksGalaxiesAndKeepsTheLastSaveAndFileOutcome) {
  WorkerEventContext context{std::make_shared<std::mutex>()};

  worker_event(context, EngineEvent::SaveStatus{false, "Merged 2 tracks"});
  EXPECT_EQ(last_save_outcome(), std::nullopt);  // not a save and file

  context.save_and_file = true;
  worker_event(context, EngineEvent::SaveStatus{true, "files not written"});
  EXPECT_EQ(last_save_outcome(), (SaveOutcomeNote{true, "files not written"}));
  worker_event(context, EngineEvent::RunStatus{false, "other"});
  EXPECT_EQ(last_save_outcome(), (SaveOutcomeNote{true, "files not written"}));

  EXPECT_FALSE(context.galaxy_published);
  worker_event(context, EngineEvent::Galaxy{true, 7, nullptr});
  EXPECT_TRUE(context.galaxy_published);
  EXPECT_EQ(events_now().size(), 4u);
}

TEST(JobChannelTest, ClosesWithItsLastSenderAndRefusesSendsOnceItsReceiverIsGone) {
  auto [sender, receiver] = job_channel();
  {
    JobSender copy = sender;
    EXPECT_TRUE(copy.send(Job::Scan{}));
  }
  EXPECT_TRUE(sender.send(Job::Build{}));
  { JobSender gone = std::move(sender); }
  EXPECT_EQ(receiver.recv()->kind(), kind::kScan);
  EXPECT_EQ(receiver.recv()->kind(), kind::kBuild);
  EXPECT_FALSE(receiver.recv());  // every sender gone, nothing left

  auto [sender2, receiver2] = job_channel();
  { JobReceiver gone = std::move(receiver2); }
  EXPECT_FALSE(sender2.send(Job::Scan{}));

  // A flush dropped unanswered tells its waiter so.
  auto [reply, answered] = FlushReply::make();
  { Job dropped = Job::Flush{std::move(reply)}; }
  EXPECT_FALSE(answered->recv());
}

}  // namespace
}  // namespace tolvar::engine

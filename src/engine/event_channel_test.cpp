#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/events.h"

namespace tolvar::engine {
namespace {

class EventChannelTest : public ::testing::Test {
 protected:
  EventChannelTest() { detail::clear_event_sink_for_test(); }
  ~EventChannelTest() override { detail::clear_event_sink_for_test(); }

  static std::vector<std::string> texts(EventChannel& channel) {
    std::vector<std::string> out;
    while (auto e = channel.try_recv()) {
      if (auto* fetch = e->get<EngineEvent::FetchStatus>()) out.push_back(fetch->text);
    }
    return out;
  }
};

TEST_F(EventChannelTest, EventsPublishedBeforeThePumpWaitInOrder) {
  publish_event(EngineEvent::FetchStatus{false, "before the channel"});  // no sink yet: dropped

  create_event_channel();
  for (const char* text : {"one", "two", "three"}) publish_event(EngineEvent::FetchStatus{false, text});

  auto channel = take_event_channel();
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(take_event_channel(), nullptr);  // taken once
  EXPECT_EQ(texts(*channel), (std::vector<std::string>{"one", "two", "three"}));

  // Still the sink after the pump took the channel.
  publish_event(EngineEvent::FetchStatus{false, "four"});
  EXPECT_EQ(texts(*channel), (std::vector<std::string>{"four"}));
}

TEST_F(EventChannelTest, TheFirstSinkStaysForTheLifeOfTheProcess) {
  create_event_channel();
  auto later = std::make_shared<EventChannel>();
  set_event_sink(later);
  publish_event(EngineEvent::FetchStatus{false, "to the first"});
  EXPECT_TRUE(texts(*later).empty());
  EXPECT_EQ(texts(*take_event_channel()), (std::vector<std::string>{"to the first"}));
}

TEST_F(EventChannelTest, OnceThePumpHasGoneEventsAreDropped) {
  create_event_channel();
  auto channel = take_event_channel();
  channel->close();
  publish_event(EngineEvent::FetchStatus{false, "nobody listens"});  // neither blocks nor fails
  EXPECT_FALSE(channel->try_recv().has_value());
}

}  // namespace
}  // namespace tolvar::engine

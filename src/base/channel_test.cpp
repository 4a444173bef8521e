#include "base/channel.h"

#include <pthread.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/thread.h"

namespace tolvar::base {
namespace {

using testing::ElementsAre;

std::string kernel_thread_name() {
  char buf[16] = {};
  ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(ChannelTest, SendsAndReceivesAcrossANamedThread) {
  Channel<int> requests;
  Channel<std::string> replies;

  // A callable without a stop token, with an argument of its own.
  std::jthread worker = spawn_named(
      "echo",
      [&](int offset) {
        while (auto n = requests.recv()) replies.send(current_thread_name() + ":" + std::to_string(*n + offset));
        replies.close();
      },
      100);

  for (int n : {1, 2, 3}) EXPECT_TRUE(requests.send(n));
  requests.close();

  std::vector<std::string> got;
  while (auto r = replies.recv()) got.push_back(*r);
  EXPECT_THAT(got, ElementsAre("echo:101", "echo:102", "echo:103"));
}

TEST(ChannelTest, CloseLetsTheReceiverDrainThenEnds) {
  Channel<std::unique_ptr<int>> ch;  // move-only values go through
  ASSERT_TRUE(ch.send(std::make_unique<int>(1)));
  ASSERT_TRUE(ch.send(std::make_unique<int>(2)));
  ch.close();
  EXPECT_FALSE(ch.send(std::make_unique<int>(3)));

  auto first = ch.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(**first, 1);
  auto second = ch.try_recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(**second, 2);

  EXPECT_FALSE(ch.recv());
  EXPECT_FALSE(ch.try_recv());
  EXPECT_FALSE(ch.recv_for(std::chrono::hours(1)));  // closed: no waiting
}

TEST(ChannelTest, TryRecvAndRecvForOnAnOpenChannel) {
  Channel<int> ch;
  EXPECT_FALSE(ch.try_recv());
  EXPECT_FALSE(ch.recv_for(std::chrono::milliseconds(0)));

  ch.send(7);
  EXPECT_EQ(ch.recv_for(std::chrono::hours(1)), 7);  // a queued value: no waiting
}

TEST(ChannelTest, ManyProducersKeepTheirOwnOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 1000;
  Channel<std::pair<int, int>> ch;
  {
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.push_back(spawn_named("producer-" + std::to_string(p), [&ch, p] {
        for (int i = 0; i < kEach; ++i) ch.send({p, i});
      }));
    }
  }
  ch.close();

  std::vector<int> next(kProducers, 0);
  int count = 0;
  while (auto v = ch.recv()) {
    EXPECT_EQ(v->second, next[v->first]++);
    ++count;
  }
  EXPECT_EQ(count, kProducers * kEach);
}

TEST(ChannelTest, StopTokenClosesABlockedReceiver) {
  Channel<int> ch;
  std::vector<int> got;
  {
    // A callable that takes the stop token: stopping the thread closes its
    // inbox, which wakes the blocked recv.
    std::jthread worker = spawn_named("inbox", [&](std::stop_token stop) {
      std::stop_callback on_stop(stop, [&] { ch.close(); });
      while (auto v = ch.recv()) got.push_back(*v);
    });
    ch.send(1);
    ch.send(2);
  }  // request_stop() and join
  EXPECT_THAT(got, ElementsAre(1, 2));
}

TEST(ChannelTest, BoundedSendWaitsForRoomAndACloseEndsTheWait) {
  Channel<int> ch;
  ASSERT_TRUE(ch.send_bounded(1, 1));
  bool second = false;
  {
    std::jthread sender([&] { second = ch.send_bounded(2, 1); });
    // Taking the first value makes room; the second arrives after it.
    EXPECT_EQ(ch.recv(), 1);
    EXPECT_EQ(ch.recv(), 2);
  }
  EXPECT_TRUE(second);

  ASSERT_TRUE(ch.send_bounded(3, 1));
  bool refused = true;
  {
    std::jthread sender([&] { refused = !ch.send_bounded(4, 1); });
    ch.close();
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(ch.recv(), 3);
  EXPECT_EQ(ch.recv(), std::nullopt);
}

TEST(ChannelTest, ATimedWaitTellsTimeoutFromClose) {
  Channel<int> ch;
  auto none = ch.wait_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(none.value);
  EXPECT_FALSE(none.closed);
  ch.send(4);
  ch.close();
  auto four = ch.wait_for(std::chrono::milliseconds(1));
  EXPECT_EQ(four.value, 4);
  EXPECT_FALSE(four.closed);  // drained first, then the close shows
  EXPECT_TRUE(ch.wait_for(std::chrono::milliseconds(1)).closed);
}

TEST(ChannelTest, TheLastSenderLeavingClosesTheChannel) {
  auto ch = std::make_shared<Channel<int>>();
  std::optional<Sender<int>> first(std::in_place, ch);
  std::optional<Sender<int>> second(*first);
  first->send(1);
  first.reset();
  EXPECT_TRUE(second->send(2));  // a copy still holds it open
  second.reset();
  EXPECT_FALSE(ch->send(3));
  EXPECT_EQ(ch->recv(), 1);
  EXPECT_EQ(ch->recv(), 2);
  EXPECT_EQ(ch->recv(), std::nullopt);
}

TEST(ThreadTest, NamesAreKeptWholeButCutTo15BytesForTheKernel) {
  std::string mine;
  std::string kernel;
  std::string token_arg;
  spawn_named(
      "store-edit-worker-long",
      [&](std::stop_token, const std::string& arg) {
        mine = current_thread_name();
        kernel = kernel_thread_name();
        token_arg = arg;
      },
      std::string("arg"))
      .join();

  EXPECT_EQ(mine, "store-edit-worker-long");
  EXPECT_EQ(kernel, "store-edit-work");
  EXPECT_EQ(token_arg, "arg");
  EXPECT_EQ(current_thread_name(), "");  // naming another thread leaves this one alone
}

}  // namespace
}  // namespace tolvar::base

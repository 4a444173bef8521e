#include "core/models/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "core/models/embed.h"
#include "core/models/test_onnx.h"
#include "core/testing/temp_dir.h"

namespace tolvar::core::models {
namespace {

using base::MapEnv;

TEST(OrtThreads, CountFromOptionEnvironmentOrHardware) {
  struct Case {
    std::optional<std::uint32_t> given;
    std::optional<std::string> env;
    unsigned hardware;
    std::uint32_t want;
  };
  const Case cases[] = {
      {std::nullopt, "+4", 8, 4},
      {std::nullopt, "4", 8, 4},
      {std::nullopt, "0", 8, 0},  // left to the runtime
      {std::nullopt, "four", 8, 7},
      {std::nullopt, "-4", 8, 7},
      {std::nullopt, "", 8, 7},
      {std::nullopt, "+", 8, 7},
      {std::nullopt, " 4", 8, 7},
      {std::nullopt, "4294967296", 8, 7},  // past 32 bits
      {std::nullopt, std::nullopt, 8, 7},
      {std::nullopt, std::nullopt, 1, 1},  // a single-thread machine
      {std::nullopt, std::nullopt, 0, 1},  // the system doesn't say
      {2, "+4", 8, 2},                     // the caller's count wins
  };
  for (const Case& c : cases) {
    MapEnv env;
    if (c.env) env.set("TOLVAR_ORT_THREADS", *c.env);
    EXPECT_EQ(intra_op_threads(c.given, env, c.hardware), c.want) << c.env.value_or("(unset)") << " on " << c.hardware;
  }
}

TEST(OrtLean, OnlyZeroKeepsTheMemoryPattern) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"0", false}, {"1", true}, {"00", true}, {"no", true}, {"", true}, {std::nullopt, true}};
  for (const auto& [value, lean] : cases) {
    MapEnv env;
    if (value) env.set("TOLVAR_ORT_LEAN", *value);
    EXPECT_EQ(lean_memory(env), lean) << value.value_or("(unset)");
  }
}

TEST(OrtEnvironment, OneForTheProcess) {
  auto a = ort_environment();
  auto b = ort_environment();
  ASSERT_TRUE(a) << a.error().chain();
  ASSERT_TRUE(b) << b.error().chain();
  EXPECT_EQ(a->get(), b->get());
}

class AudioSessionTest : public ::testing::Test {
 protected:
  AudioSessionTest() {
    testing::write_layers_model(model_);
    vars_.set("TOLVAR_ORT_THREADS", "1");
  }

  EnvHandle env() {
    auto e = ort_environment();
    if (!e) ADD_FAILURE() << e.error().chain();
    return e.value_or(nullptr);
  }

  tolvar::testing::TempDir dir_;
  std::filesystem::path model_ = dir_ / "model.onnx";
  MapEnv vars_;
};

// Counts this process's threads of that name.
int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string got;
    std::getline(comm, got);
    if (got == name) ++n;
  }
  return n;
}

// A thread names itself once it runs, and a joined thread's /proc entry can
// outlive the join for a moment: wait (boundedly) for the count to settle.
template <class Pred>
int threads_named_when(const std::string& name, Pred settled) {
  int n = threads_named(name);
  for (int i = 0; i < 200 && !settled(n); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = threads_named(name);
  }
  return n;
}

TEST_F(AudioSessionTest, MissingModelFileIsNamed) {
  const auto missing = dir_ / "absent.onnx";
  auto s = build_audio_session(env(), missing, {.threads = 1, .thread_manager = true}, vars_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "File at `" + missing.string() + "` does not exist");
}

TEST_F(AudioSessionTest, FileThatIsNoModelFailsWithTheRuntimesMessage) {
  const auto junk = dir_ / "junk.onnx";
  std::ofstream(junk) << "not a model";
  auto s = build_audio_session(env(), junk, {.threads = 1, .thread_manager = false}, vars_);
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().text().empty());
}

TEST_F(AudioSessionTest, WorkersAreTheProgramsOwnNamedThreads) {
  const int before = threads_named("tolvar-mert");
  {
    // Two intra-op threads: the calling thread and one worker of ours.
    auto s = build_audio_session(env(), model_, {.threads = 2, .thread_manager = true}, vars_);
    ASSERT_TRUE(s) << s.error().chain();
    EXPECT_GE(threads_named_when("tolvar-mert", [&](int n) { return n >= before + 1; }), before + 1);
    std::vector<float> window(120000, 0.25f);
    auto vec = embed_window(*s, window);
    ASSERT_TRUE(vec) << vec.error().chain();
    EXPECT_NEAR((*vec)[0], testing::layers_value(4608, 0.25f), 1e-4);
  }
  // Dropping the session joins its workers.
  EXPECT_EQ(threads_named_when("tolvar-mert", [&](int n) { return n == before; }), before);

  auto single = build_audio_session(env(), model_, {.threads = 1, .thread_manager = true}, vars_);
  ASSERT_TRUE(single) << single.error().chain();
  EXPECT_EQ(threads_named("tolvar-mert"), before);
}

TEST_F(AudioSessionTest, BuildsWithEitherMemorySetting) {
  for (const char* lean : {"0", "1"}) {
    vars_.set("TOLVAR_ORT_LEAN", lean);
    auto s = build_audio_session(env(), model_, {.threads = std::nullopt, .thread_manager = false}, vars_);
    ASSERT_TRUE(s) << lean << ": " << s.error().chain();
    std::vector<float> window(1000, -0.5f);
    EXPECT_TRUE(embed_window(*s, window)) << lean;
  }
}

}  // namespace
}  // namespace tolvar::core::models

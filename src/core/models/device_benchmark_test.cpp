#include "core/models/device_benchmark.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "core/models/test_onnx.h"
#include "core/testing/temp_dir.h"

namespace tolvar::core::models {
namespace {

using namespace std::chrono_literals;

TEST(DeviceShare, ThresholdsOfTheChosenDevice) {
  struct Case {
    std::optional<double> cpu_s;
    DeviceShare want;
  };
  const Case cases[] = {
      {std::nullopt, {false, 25}}, {0.0, {false, 50}},  {0.08, {false, 50}}, {0.0800001, {false, 35}},
      {0.2, {false, 35}},          {0.2000001, {false, 25}}, {0.5, {false, 25}},  {0.51, {true, 25}},
  };
  for (const Case& c : cases) {
    DeviceBenchmark b;
    b.cpu_s = c.cpu_s;
    EXPECT_EQ(device_share(b), c.want) << c.cpu_s.value_or(-1);
  }
  DeviceBenchmark gpu;
  gpu.device = Device::Gpu;
  gpu.cpu_s = 0.05;
  EXPECT_EQ(device_share(gpu), (DeviceShare{false, 25}));  // no accelerator timing
  gpu.gpu_s = 0.1;
  EXPECT_EQ(device_share(gpu), (DeviceShare{false, 35}));
}

TEST(DeviceBenchmarkParts, MedianAndKey) {
  const double median = median_of_five({0.31, 0.07, 0.09, 0.08, 0.30});
  EXPECT_EQ(median, 0.09);
  DeviceBenchmark b;
  b.cpu_s = median;
  EXPECT_EQ(device_share(b).share, 35);
  EXPECT_EQ(benchmark_key(8, "0.3.28"), " | 8 threads | build 0.3.28 | pick v2");
}

TEST(DeviceFile, WrittenLineByLineAndReadBack) {
  DeviceBenchmark b;
  b.device = Device::Gpu;
  b.cpu_s = 0.1;
  b.gpu_s = std::nullopt;
  b.adapter = -3;
  b.adapter_name = "Card\nTwo";
  b.timings = {{"CPU", 0.1}, {"Odd\tname\n", std::nullopt}};
  b.key = " | 4 threads | build 1.0 | pick v2";
  b.measured_at = 1700000000;
  const std::string text = device_file_text(b);
  EXPECT_EQ(text,
            "device=gpu\n"
            "cpu_s=0.1\n"
            "gpu_s=\n"
            "adapter=-3\n"
            "adapter_name=Card Two\n"
            "key= | 4 threads | build 1.0 | pick v2\n"
            "measured_at=1700000000\n"
            "timing=CPU\t0.1\n"
            "timing=Odd name \t\n");

  auto back = parse_device_file(text, b.key);
  ASSERT_TRUE(back);
  DeviceBenchmark want = b;
  want.adapter_name = "Card Two";
  want.timings[1].name = "Odd name ";
  EXPECT_EQ(*back, want);

  // Another key, and a stamp that isn't a number, make the file useless.
  EXPECT_FALSE(parse_device_file(text, " | 4 threads | build 1.1 | pick v2"));
  std::string bad_stamp = text;
  bad_stamp.replace(bad_stamp.find("1700000000"), 10, "abc");
  EXPECT_FALSE(parse_device_file(bad_stamp, b.key));
}

TEST(DeviceFile, ReadingIsLenient) {
  const std::string key = " | 2 threads | build 9 | pick v2";
  // Carriage returns, lines in any order, the first of a name wins, odd
  // values read as absent, and timing lines need a tab.
  const std::string text =
      "measured_at=-5\r\n"
      "key=" + key + "\r\n"
      "gpu_s=fast\n"
      "cpu_s=0.25\n"
      "cpu_s=0.01\n"
      "device=GPU\n"
      "adapter=99999999999\n"
      "timing=CPU\n"
      "timing=CPU\t1e-3\n";
  auto b = parse_device_file(text, key);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->device, Device::Cpu);  // only "gpu" exactly picks the accelerator
  EXPECT_EQ(b->cpu_s, 0.25);
  EXPECT_EQ(b->gpu_s, std::nullopt);
  EXPECT_EQ(b->adapter, std::nullopt);
  EXPECT_EQ(b->adapter_name, "");
  EXPECT_EQ(b->timings, (std::vector<DeviceTiming>{{"CPU", 0.001}}));
  EXPECT_EQ(b->key, key);

  // Without its gpu_s line the file is incomplete.
  EXPECT_FALSE(parse_device_file("device=cpu\ncpu_s=0.1\nkey=" + key + "\nmeasured_at=1\n", key));
}

class DeviceBenchmarkTest : public ::testing::Test {
 protected:
  DeviceBenchmarkTest() : clock_(std::chrono::system_clock::time_point(1'700'000'000s)), scoped_(clock_) {
    detail::reset_device_benchmark_for_test();
    testing::write_layers_model(model_);
    vars_.set("TOLVAR_ORT_THREADS", "1");
    auto e = ort_environment();
    if (!e) ADD_FAILURE() << e.error().chain();
    env_ = e.value_or(nullptr);
  }
  ~DeviceBenchmarkTest() override { detail::reset_device_benchmark_for_test(); }

  std::string key(const std::string& version) const {
    const unsigned n = std::thread::hardware_concurrency();
    return benchmark_key(n == 0 ? 1 : n, version);
  }
  std::string file_text() const {
    std::ifstream in(file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write_file(const std::string& text) const { std::ofstream(file_, std::ios::binary) << text; }
  // A later start of the program: nothing in memory, the file handed over again.
  void restart(const std::string& version = "1.2.3") {
    detail::reset_device_benchmark_for_test();
    set_device_file(file_, version);
  }

  base::FakeClock clock_;
  base::ScopedClock scoped_;
  tolvar::testing::TempDir dir_;
  std::filesystem::path model_ = dir_ / "model.onnx";
  std::filesystem::path file_ = dir_ / "listen-device.txt";
  base::MapEnv vars_;
  EnvHandle env_;
};

TEST_F(DeviceBenchmarkTest, NothingBeforeTheDeviceFileIsHandedOver) {
  EXPECT_EQ(device_benchmark(env_, model_, vars_), DeviceBenchmark{});
  EXPECT_FALSE(device_benchmark_cached());
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(DeviceBenchmarkTest, MeasuresOnceAndKeepsIt) {
  restart();
  const DeviceBenchmark b = device_benchmark(env_, model_, vars_);
  ASSERT_TRUE(b.cpu_s);
  EXPECT_GT(*b.cpu_s, 0.0);
  EXPECT_EQ(b.device, Device::Cpu);
  EXPECT_EQ(b.timings, (std::vector<DeviceTiming>{{"CPU", b.cpu_s}}));
  EXPECT_EQ(b.key, key("1.2.3"));
  EXPECT_EQ(b.measured_at, 1'700'000'000u);
  EXPECT_EQ(device_benchmark_cached(), b);
  EXPECT_EQ(file_text(), device_file_text(b));

  // Held in memory: the file isn't read again.
  write_file("junk");
  EXPECT_EQ(device_benchmark(env_, model_, vars_), b);

  // A later start loads it instead of measuring.
  write_file(device_file_text(b));
  restart();
  clock_.advance(3600s);
  EXPECT_EQ(device_benchmark(env_, model_, vars_), b);
}

TEST_F(DeviceBenchmarkTest, AnotherVersionsFileIsMeasuredAgain) {
  DeviceBenchmark old;
  old.cpu_s = 9.0;
  old.timings = {{"CPU", 9.0}};
  old.key = key("1.2.2");
  old.measured_at = 5;
  write_file(device_file_text(old));
  restart("1.2.3");
  const DeviceBenchmark b = device_benchmark(env_, model_, vars_);
  EXPECT_EQ(b.key, key("1.2.3"));
  EXPECT_NE(b.cpu_s, 9.0);
  EXPECT_EQ(file_text(), device_file_text(b));
}

TEST_F(DeviceBenchmarkTest, UnreadableStampIsMeasuredAgain) {
  write_file("device=cpu\ncpu_s=9\ngpu_s=\nadapter=\nadapter_name=\nkey=" + key("1.2.3") +
             "\nmeasured_at=abc\ntiming=CPU\t9\n");
  restart();
  const DeviceBenchmark b = device_benchmark(env_, model_, vars_);
  EXPECT_EQ(b.measured_at, 1'700'000'000u);
  EXPECT_NE(b.cpu_s, 9.0);
}

TEST_F(DeviceBenchmarkTest, FailedMeasurementIsKeptAndNotRepeated) {
  restart();
  const DeviceBenchmark failed = device_benchmark(env_, dir_ / "absent.onnx", vars_);
  EXPECT_FALSE(failed.cpu_s);
  EXPECT_EQ(device_share(failed), (DeviceShare{false, 25}));
  const std::string text = file_text();
  EXPECT_NE(text.find("\ncpu_s=\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ntiming=CPU\t\n"), std::string::npos) << text;

  // Next start, with a model that would work: the file still counts.
  restart();
  clock_.advance(60s);
  const DeviceBenchmark again = device_benchmark(env_, model_, vars_);
  EXPECT_FALSE(again.cpu_s);
  EXPECT_EQ(again.measured_at, 1'700'000'000u);
  EXPECT_EQ(device_share(again).share, 25);
}

TEST_F(DeviceBenchmarkTest, AcceleratorTimingUnlessTheProcessorIsForced) {
  const std::string text = "device=gpu\ncpu_s=0.3\ngpu_s=0.05\nadapter=1\nadapter_name=Card\nkey=" + key("1.2.3") +
                           "\nmeasured_at=10\ntiming=CPU\t0.3\n";
  write_file(text);
  restart();
  const DeviceBenchmark gpu = device_benchmark(env_, model_, vars_);
  EXPECT_EQ(gpu.device, Device::Gpu);
  EXPECT_EQ(gpu.adapter, 1);
  EXPECT_EQ(device_share(gpu), (DeviceShare{false, 50}));

  restart();
  vars_.set("TOLVAR_CPU", "");
  const DeviceBenchmark cpu = device_benchmark(env_, model_, vars_);
  EXPECT_EQ(cpu.device, Device::Cpu);
  EXPECT_EQ(device_share(cpu), (DeviceShare{false, 25}));
  EXPECT_EQ(file_text(), text);  // loading never rewrites the file
}

TEST_F(DeviceBenchmarkTest, EmbedSessionMakesSureOfABenchmark) {
  restart();
  auto s = embed_session(env_, model_, vars_);
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_TRUE(device_benchmark_cached());
  EXPECT_TRUE(std::filesystem::exists(file_));
}

}  // namespace
}  // namespace tolvar::core::models

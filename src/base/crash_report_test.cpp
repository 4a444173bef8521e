#include "base/crash_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "base/version.h"

namespace tolvar::base {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CrashSummary, KeepsTheFirstLineUpTo160Characters) {
  struct Case {
    const char* what;
    std::string message;
    std::string summary;
  };
  const std::string long_line(200, 'x');
  // "é" is two bytes and one character.
  std::string accents;
  for (int i = 0; i < 170; ++i) accents += "\xC3\xA9";
  std::string accents_160;
  for (int i = 0; i < 160; ++i) accents_160 += "\xC3\xA9";
  const Case cases[] = {
      {"one line", "boom", "boom"},
      {"several lines", "first\nsecond\nthird", "first"},
      {"carriage return before the line feed", "first\r\nsecond", "first"},
      {"a lone carriage return stays", "first\r", "first\r"},
      {"200 characters", long_line, std::string(160, 'x')},
      {"characters, not bytes", accents, accents_160},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(crash_summary(c.message), c.summary) << c.what;
}

TEST(CrashReport, HasItsSixPartsInOrder) {
  detail::reset_app_version_for_test();
  set_app_version("0.3.28");
  const auto text = crash_report_text({"store", "boom", "src/x.cpp:12:7"}, "scan", "   0: tolvar::a()\n   1: b");
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 7u) << text;
  EXPECT_EQ(lines[0], "CRASH panic on thread 'store': boom");
  EXPECT_EQ(lines[1], "  at src/x.cpp:12:7");
  EXPECT_TRUE(lines[2].starts_with("  Tolvar 0.3.28 · linux · GPU: not set up yet · library worker: scan · exe: /"))
      << lines[2];
  EXPECT_TRUE(lines[2].ends_with("base_test")) << lines[2];
  EXPECT_EQ(lines[3], "  raw frames: ");
  EXPECT_EQ(lines[4], "  backtrace:");
  EXPECT_EQ(lines[5], "   0: tolvar::a()");
  EXPECT_EQ(lines[6], "   1: b");
  detail::reset_app_version_for_test();
}

TEST(CrashThreadLabel, IsTheNameOrTheThreadsId) {
  std::string named, unnamed;
  std::thread([&] {
    set_current_thread_name("store-edit");
    named = crash_thread_label();
  }).join();
  std::thread([&] { unnamed = crash_thread_label(); }).join();
  EXPECT_EQ(crash_thread_label(), "main");  // the test's own main thread
  EXPECT_EQ(named, "store-edit");
  ASSERT_TRUE(unnamed.starts_with("ThreadId(") && unnamed.ends_with(")")) << unnamed;
  EXPECT_GT(std::stoll(unnamed.substr(9)), 0);
}

}  // namespace
}  // namespace tolvar::base

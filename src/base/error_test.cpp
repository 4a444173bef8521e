#include "base/error.h"

#include <cerrno>
#include <ios>
#include <memory>
#include <system_error>

#include <gtest/gtest.h>

namespace tolvar::base {
namespace {

enum class OpenError { NeedsNewerApp, Corrupt };

TEST(ErrorTest, ContextBuildsAChainOfCauses) {
  Error e = Error(std::errc::no_space_on_device, "disk full").context("writing settings.json").context("settings: save");

  EXPECT_EQ(e.text(), "settings: save");
  EXPECT_EQ(e.chain(), "settings: save: writing settings.json: disk full");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->text(), "writing settings.json");
  ASSERT_NE(e.source()->source(), nullptr);
  EXPECT_EQ(e.source()->source()->source(), nullptr);
  EXPECT_EQ(Error("alone").chain(), "alone");
}

TEST(ErrorTest, KindsAreFoundAnywhereInTheChain) {
  Error inner(OpenError::Corrupt, "database disk image is malformed");
  Error e = inner.context("opening library").context("store: start");

  EXPECT_EQ(e.find_kind<OpenError>(), OpenError::Corrupt);
  EXPECT_TRUE(e.is(OpenError::Corrupt));
  EXPECT_FALSE(e.is(OpenError::NeedsNewerApp));
  // A kind of another enum never matches, even with the same value.
  EXPECT_FALSE(e.find_kind<std::errc>());
  EXPECT_FALSE(Error(std::errc(0), "x").is(OpenError::NeedsNewerApp));
  EXPECT_FALSE(Error("plain").find_kind<OpenError>());
  EXPECT_TRUE(Error("plain").kind().empty());
}

Result<int> parse(bool ok, int* calls) {
  ++*calls;
  if (!ok) return fail(OpenError::Corrupt, "bad number");
  return 21;
}

Result<void> check(bool ok) {
  if (!ok) return fail("check failed");
  return {};
}

Result<int> doubled(bool ok, int* calls) {
  int v = TRY(parse(ok, calls));
  return v * 2;
}

Result<int> after_check(bool ok) {
  TRY(check(ok));
  return 1;
}

Result<void> both(bool check_ok, bool parse_ok, int* calls) {
  TRY(check(check_ok));
  TRY(parse(parse_ok, calls));
  return {};
}

Result<std::unique_ptr<int>> boxed() { return std::make_unique<int>(5); }

Result<int> unbox() {
  std::unique_ptr<int> p = TRY(boxed());
  return *p;
}

TEST(ErrorTest, TryYieldsTheValueOrReturnsTheError) {
  int calls = 0;
  EXPECT_EQ(doubled(true, &calls), 42);
  EXPECT_EQ(calls, 1);  // the expression is evaluated once

  auto failed = doubled(false, &calls);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(OpenError::Corrupt));
  EXPECT_EQ(failed.error().text(), "bad number");

  EXPECT_EQ(after_check(true), 1);
  ASSERT_FALSE(after_check(false));
  EXPECT_EQ(after_check(false).error().text(), "check failed");

  calls = 0;
  EXPECT_TRUE(both(true, true, &calls));
  EXPECT_FALSE(both(false, true, &calls));
  EXPECT_EQ(calls, 1);  // stopped at the first failure
  EXPECT_FALSE(both(true, false, &calls));

  EXPECT_EQ(unbox(), 5);  // move-only values come out of TRY
}

TEST(ErrorTest, FromErrorCodeKeepsTheErrc) {
  auto denied = std::make_error_code(std::errc::permission_denied);
  Error e = from_error_code(denied, "opening tolvar.log");
  EXPECT_TRUE(e.is(std::errc::permission_denied));
  EXPECT_EQ(e.text(), "opening tolvar.log: " + denied.message());

  std::error_code missing(ENOENT, std::system_category());
  Error m = from_error_code(missing);
  EXPECT_TRUE(m.is(std::errc::no_such_file_or_directory));
  EXPECT_EQ(m.text(), missing.message());

  // Codes of other categories carry no errc: their values mean something else.
  Error s = from_error_code(std::make_error_code(std::io_errc::stream), "reading");
  EXPECT_FALSE(s.find_kind<std::errc>());
}

}  // namespace
}  // namespace tolvar::base

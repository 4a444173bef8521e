#include "ui/shell/links.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/files.h"
#include "core/testing/temp_dir.h"
#include "meta/testing/fake_server.h"

namespace tolvar::ui {
namespace {

namespace fs = std::filesystem;

// The browser is a script that writes down the address it was given.
class Links : public ::testing::Test {
 protected:
  Links() {
    test_support::write_file(dir_ / "browser", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (dir_ / "opened.tmp").string() +
                                                   "\" && mv \"" + (dir_ / "opened.tmp").string() + "\" \"" +
                                                   (dir_ / "opened").string() + "\"\n");
    fs::permissions(dir_ / "browser", fs::perms::owner_all);
    detail::set_browser_program_for_test((dir_ / "browser").string());
  }
  ~Links() override { detail::set_browser_program_for_test({}); }

  // What the browser was asked to open; empty when it wasn't started.
  std::string opened() {
    for (int i = 0; i < 1000 && !fs::exists(dir_ / "opened"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return test_support::read_file(dir_ / "opened");
  }

  tolvar::testing::TempDir dir_;
};

TEST_F(Links, OnlyWebAddressesAndKnownCreditsReachTheBrowser) {
  struct Case {
    std::string address;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{"ftp://example.com", false},
                                         {"http:/", false},
                                         {"javascript:alert(1)", false},
                                         {"HTTPS://Example.com/a b", true}}) {
    const auto got = open_in_browser(c.address, "test");
    EXPECT_EQ(got.has_value(), c.ok) << c.address;
    if (!c.ok) EXPECT_EQ(got.error().text(), "That isn't a web address.");
  }
  EXPECT_EQ(opened(), "HTTPS://Example.com/a b");  // one argument, unchanged

  fs::remove(dir_ / "opened");
  EXPECT_EQ(open_link(18, false).error().text(), "not a credit");
  EXPECT_TRUE(open_link(17, true));  // switched off: logged, nothing started
  EXPECT_TRUE(open_link(17, false));
  EXPECT_EQ(opened(), "https://www.discogs.com");

  detail::set_browser_program_for_test((dir_ / "missing").string());
  EXPECT_EQ(open_in_browser("https://a.b", "test").error().text().rfind("Couldn't open the browser: ", 0), 0u);
}

TEST(LinksSwitch, OnlyTheValueOneSwitchesLinksOff) {
  for (const auto& [value, off] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, false}, {"", false}, {"true", false}, {"11", false}, {"0", false}, {"1", true}}) {
    meta::testing::ScopedEnvVar var("TOLVAR_NO_OPEN_LINKS", value);
    EXPECT_EQ(links_switched_off(), off) << value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace tolvar::ui

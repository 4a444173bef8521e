#include "base/paths.h"

#include <gtest/gtest.h>

namespace tolvar::base {
namespace {

TEST(PathWithin, ComparesNormalisedLowerCasedText) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  const Case cases[] = {
      {"/Music/Rock", "/music/rock", true},  // the folder itself
      {"/music/rock/a.flac", "/Music/Rock/", true},
      {"/music/rockabilly/a.flac", "/music/rock", false},
      {"\\\\?\\/music/x", "/music", true},
      {"/music", "/music/rock", false},
      {"/ΣΟΦΙΑ/a", "/σοφια", true},
      {"/ΟΔΟΣ/a", "/οδος", true},   // a capital sigma ending a word lowers to "ς"
      {"/ΟΔΟΣ/a", "/οδοσ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

TEST(PathInside, ComparesWholeComponentsByTheirBytes) {
  struct Case {
    const char* inner;
    const char* folder;
    bool inside;
  };
  const Case cases[] = {
      {"/Music/Rock", "/Music/Rock", true},  // the folder itself
      {"/Music/Rock/a.flac", "/Music/Rock/", true},
      {"/Music//Rock/./a.flac", "/Music/Rock", true},
      {"/Music/Rockabilly/a.flac", "/Music/Rock", false},
      {"/music/rock/a.flac", "/Music/Rock", false},  // letter case counts
      {"/Music", "/Music/Rock", false},
      {"/Music/Rock/../Pop/a.flac", "/Music/Rock", false},
      {"/anything", "/", true},
      {"Music/a", "/Music", false},
      {"/Music/a", "", false},
      {"/m/caf\xE9/a", "/m/caf\xE9", true},  // names that aren't UTF-8
      {"/m/caf\xE9/a", "/m/caf\xC3\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_inside(c.inner, c.folder), c.inside) << c.inner << " in " << c.folder;
}

TEST(PathText, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(path_text("/m/caf\xC3\xA9"), "/m/caf\xC3\xA9");
  EXPECT_EQ(path_text("/m/caf\xE9"), "/m/caf\xEF\xBF\xBD");
}

TEST(PathInside, ComparesWholeComponentsByteForByte) {
  struct Case {
    const char* inner;
    const char* folder;
    bool inside;
  };
  const Case cases[] = {
      {"/m/Inbox/a.flac", "/m/Inbox", true},
      {"/m/Inbox/a.flac", "/m/Inbox/", true},
      {"/m/Inbox", "/m/Inbox", true},  // the folder itself
      {"/m/Inbox2/a.flac", "/m/Inbox", false},
      {"/m/inbox/a.flac", "/m/Inbox", false},  // case counts
      {"/m", "/m/Inbox", false},
      {"/m//Inbox/a", "/m/Inbox", true},
      {"/a", "/", true},
      {"/a", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_inside(c.inner, c.folder), c.inside) << c.inner << " in " << c.folder;
}

}  // namespace
}  // namespace tolvar::base

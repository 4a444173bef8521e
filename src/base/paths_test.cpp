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

TEST(PathText, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(path_text("/m/caf\xC3\xA9"), "/m/caf\xC3\xA9");
  EXPECT_EQ(path_text("/m/caf\xE9"), "/m/caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tolvar::base

#include "meta/tags/id3_bytes.h"

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/testing/id3_builder.h"

namespace tolvar::meta::tags {
namespace {

using namespace tolvar::meta::testing;

TEST(SniffId3, TakesTheSizedTagWithItsFooterButNoMoreThanTheFileHolds) {
  tolvar::testing::TempDir dir;
  const std::string body = text_frame("TIT2", "x", 4);
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> expected;
  };
  const std::string plain = tag(4, body);
  const std::string footed = tag(4, body, 0x10);
  std::string footer = footed.substr(0, 10);
  footer.replace(0, 3, "3DI");
  const std::string oversized = tag(4, body).replace(6, 4, synchsafe(100000));
  const std::vector<Case> cases{
      {"plain tag before audio", plain + "AUDIO", plain},
      {"footer counted", footed + footer + "AUDIO", footed + footer},
      {"a body past the end is cut to the file's size less the header", oversized + "AB", oversized + "AB"},
      {"no tag", "fLaC and so on", std::nullopt},
      {"too short", "ID3", std::nullopt},
  };
  for (const auto& c : cases) {
    spit(dir / "f", c.file);
    EXPECT_EQ(sniff_id3(dir / "f"), c.expected) << c.name;
  }
  EXPECT_FALSE(sniff_id3(dir / "missing"));
}

TEST(ReadId3v1Direct, ReadsLatin1FieldsAndTheTrackRule) {
  tolvar::testing::TempDir dir;
  std::string v1 = id3v1("Caf\xE9  ", "  ", 4);
  spit(dir / "a", std::string(10, 'x') + v1);
  auto f = read_id3v1_direct(dir / "a");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "Caf\xC3\xA9");
  EXPECT_FALSE(f->artist) << "blank fields are left out";
  EXPECT_EQ(f->album, "Album One");
  EXPECT_EQ(f->year, "1987");
  EXPECT_EQ(f->track, 4);

  v1[125] = 'c';  // an ID3v1.0 comment runs through: no track
  spit(dir / "b", v1);
  EXPECT_FALSE(read_id3v1_direct(dir / "b")->track);
  spit(dir / "c", v1.substr(1));
  EXPECT_FALSE(read_id3v1_direct(dir / "c")) << "127 bytes are too few";
  spit(dir / "d", std::string(200, 'x'));
  EXPECT_FALSE(read_id3v1_direct(dir / "d"));
}

}  // namespace
}  // namespace tolvar::meta::tags

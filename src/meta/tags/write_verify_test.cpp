#include "meta/tags/write_verify.h"

#include <gtest/gtest.h>
#include <taglib/id3v2tag.h>
#include <taglib/relativevolumeframe.h>
#include <taglib/textidentificationframe.h>

#include "core/testing/temp_dir.h"
#include "meta/tags/taglib_glue.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/testing/id3_builder.h"

namespace tolvar::meta::tags {
namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<TextPair>;
using namespace tolvar::meta::testing;

TEST(WriteVerify, SnapshotTextIsNormalised) {
  const Pairs pairs{{"TYER", "1999"}, {" Genre", " Rock  "}, {"album", "B"}, {"album", "A"},
                    {"album", "A"},   {"comment", "   "},     {"tory", "1970"}, {"tyerx", "1"}};
  EXPECT_EQ(snapshot_text(pairs, {}), (Pairs{{"album", "A"}, {"album", "B"}, {"date", "1999"}, {"genre", "Rock"},
                                            {"originaldate", "1970"}, {"tyerx", "1"}}));
  EXPECT_EQ(snapshot_text({{"date", "2000"}, {"TYER", "1999"}, {"dates", "x"}}, {"date"}), (Pairs{{"dates", "x"}}));
}

TEST(WriteVerify, SnapshotsCompareByFirstLostAndFirstNew) {
  const TagSnapshot before{{{"artist", "X"}, {"title", "T"}}, {}};
  const TagSnapshot after{{{"artist", "Y"}, {"title", "T"}}, {}};
  auto diff = compare_snapshots(before, after);
  ASSERT_TRUE(diff);
  EXPECT_EQ(describe_pair(diff->first_lost), "Some((\"artist\", \"X\"))");
  EXPECT_EQ(describe_pair(diff->first_new), "Some((\"artist\", \"Y\"))");
  EXPECT_FALSE(compare_snapshots(before, before));

  TagSnapshot with_picture = before;
  with_picture.pictures.push_back("PNG");
  diff = compare_snapshots(before, with_picture);
  ASSERT_TRUE(diff);
  EXPECT_EQ(describe_pair(diff->first_lost), "None");
  EXPECT_EQ(describe_pair(diff->first_new), "None");
  EXPECT_EQ(describe_pair(TextPair{"k", "a \"b\"\\\n"}), "Some((\"k\", \"a \\\"b\\\"\\\\\\n\"))");
}

TEST(WriteVerify, VersionsArePeekedAndPlanned) {
  tolvar::testing::TempDir dir;
  auto file = [&](const char* name, std::string bytes) {
    const fs::path p = dir / name;
    spit(p, bytes);
    return p;
  };
  EXPECT_EQ(peek_id3v2_version(file("short.mp3", "ID3")), std::nullopt);
  EXPECT_EQ(peek_id3v2_version(file("none.mp3", "RIFF....")), std::nullopt);
  EXPECT_EQ(peek_id3v2_version(dir / "missing.mp3"), std::nullopt);
  EXPECT_EQ(peek_id3v2_version(file("v3.mp3", tag(3, ""))), 3);

  EXPECT_EQ(id3v2_write_plan(file("v2.mp3", tag(2, "")), nullptr), (Id3WritePlan{true, true, 3}));
  EXPECT_EQ(id3v2_write_plan(file("v4.mp3", tag(4, "")), nullptr), (Id3WritePlan{false, true, 4}));
  EXPECT_EQ(id3v2_write_plan(dir / "none.mp3", nullptr), (Id3WritePlan{false, false, 0}));

  TagLib::ID3v2::Tag fits;
  auto* tsop = new TagLib::ID3v2::TextIdentificationFrame("TSOP", TagLib::String::UTF8);
  tsop->setText("Sorted");
  fits.addFrame(tsop);
  EXPECT_EQ(id3v2_write_plan(dir / "v3.mp3", &fits), (Id3WritePlan{true, true, 3}));
  ASSERT_EQ(fits.frameList().size(), 1u);
  auto* moved = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(fits.frameList().front());
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(utf8(moved->description()), "ARTISTSORT");
  EXPECT_EQ(utf8(moved->fieldList()[1]), "Sorted");

  TagLib::ID3v2::Tag refuses;
  auto* keep = new TagLib::ID3v2::TextIdentificationFrame("TSOP", TagLib::String::UTF8);
  keep->setText("Sorted");
  refuses.addFrame(keep);
  refuses.addFrame(new TagLib::ID3v2::RelativeVolumeFrame());
  EXPECT_EQ(id3v2_write_plan(dir / "v3.mp3", &refuses), (Id3WritePlan{false, true, 4}));
  EXPECT_EQ(refuses.frameList("TSOP").size(), 1u) << "a tag that can't be fitted is left alone";

  EXPECT_TRUE(check_id3_version(dir / "none.mp3", false, 3, "a.mp3"));
  EXPECT_TRUE(check_id3_version(dir / "v3.mp3", true, 3, "a.mp3"));
  auto wrong = check_id3_version(dir / "v4.mp3", true, 3, "a.mp3");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "a.mp3: ID3v2 version after write is Some(4), expected 2.3");
  EXPECT_EQ(check_id3_version(dir / "none.mp3", true, 4, "a.mp3").error().text(),
            "a.mp3: ID3v2 version after write is None, expected 2.4");
}

TEST(WriteVerify, DatesStayDatesWhenTheyReadAsTimestamps) {
  struct Case {
    const char* text;
    const char* frame;  // the frame ID afterwards, TXXX for user text
  };
  const std::vector<Case> cases{{"2019-05-01", "TDRC"}, {"2019", "TDRC"},     {"2019-05-01T10:11:12", "TDRC"},
                                {"spring 2019", "TXXX"}, {"2019-13", "TXXX"}, {"2019-05-01 extra", "TXXX"}};
  for (const auto& c : cases) {
    TagLib::ID3v2::Tag tag;
    auto* f = new TagLib::ID3v2::TextIdentificationFrame("TDRC", TagLib::String::UTF8);
    f->setText(c.text);
    tag.addFrame(f);
    ASSERT_TRUE(fit_id3v23(tag));
    ASSERT_EQ(tag.frameList().size(), 1u);
    const auto* after = tag.frameList().front();
    EXPECT_EQ(std::string(after->frameID().data(), 4), c.frame) << c.text;
    if (auto* txxx = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(after)) {
      EXPECT_EQ(utf8(txxx->description()), "DATE");
      EXPECT_EQ(utf8(txxx->fieldList()[1]), c.text);
    }
  }
}

TEST(WriteVerify, FramesAreToldApartAcrossVersions) {
  EXPECT_EQ(frame_identity("TYER", ""), "TDRC");
  EXPECT_EQ(frame_identity("TORY", ""), "TDOR");
  EXPECT_EQ(frame_identity("IPLS", ""), "TIPL");
  EXPECT_EQ(frame_identity("TXXX", " Tolvar_Tags "), "TXXX:tolvar_tags");

  const std::vector<std::string> before{"TIT2", "TDRC", "TSOP", "RVAD", "TXXX:mood"};
  EXPECT_TRUE(check_id3v2_frames_kept("a.mp3", before, {"TIT2", "TDRC", "TXXX:artistsort", "RVAD"}, {"TXXX:mood"}));
  auto lost = check_id3v2_frames_kept("a.mp3", before, {"TIT2", "TDRC", "TXXX:artistsort", "TXXX:mood"}, {});
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().text(), "a.mp3: the ID3v2 frame RVAD would be lost while writing tags");
}

TEST(WriteVerify, WorkingCopiesSitBesideTheirFile) {
  EXPECT_EQ(staged_path_for("/m/a/01 Song.flac"), fs::path("/m/a/.01 Song.tolvar-tmp.flac"));
  EXPECT_EQ(staged_path_for("/m/a/song.tar.mp3"), fs::path("/m/a/.song.tar.tolvar-tmp.mp3"));
}

}  // namespace
}  // namespace tolvar::meta::tags

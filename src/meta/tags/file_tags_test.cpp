#include "meta/tags/file_tags.h"

#include <gtest/gtest.h>

#include <string>

#include "core/testing/temp_dir.h"
#include "meta/testing/audio_fixtures.h"

namespace tolvar::meta::tags {
namespace {

FileTagItem kv(std::string_view key, std::string value) { return item_from_key_value(key, std::move(value)); }

TEST(FileTagsFromBlocks, EarlierBlocksWinKeyByKeyAndRepeatsInOneBlockCount) {
  const std::vector<TagBlock> blocks{
      {kv("TITLE", "Vorbis title"), kv("ARTIST", "A"), kv("ARTIST", " B "), kv("ARTIST", "A")},
      {kv("title", "ID3 title"), kv("style", "Dub"), kv("artist", "C")},
  };
  FileTags tags = file_tags_from_blocks(blocks);
  EXPECT_EQ(tags.title, "Vorbis title");
  EXPECT_EQ(tags.artist, "A; B");
  EXPECT_EQ(tags.text_tags, (std::vector<TextTagItem>{{"style", "Dub"}}));
  EXPECT_EQ(tags.pairs, (std::vector<std::pair<std::string, std::string>>{
                            {"title", "Vorbis title"}, {"artist", "A"}, {"artist", "B"}, {"style", "Dub"}}));
}

TEST(FileTagsFromBlocks, TextTagsSplitAndCredits) {
  const std::vector<TagBlock> blocks{{
      kv("GENRE", "Rock; Pop, Jazz"),
      kv("GENRE", "Pop"),
      kv("MOOD", "calm"),
      kv("COMPOSER", "Bach"),
      kv("LYRICIST", std::string("X\0Y", 3)),
      kv("PRODUCER", "  "),
      kv("COMMENT", "not a tag"),
  }};
  FileTags tags = file_tags_from_blocks(blocks);
  EXPECT_EQ(tags.text_tags, (std::vector<TextTagItem>{{"genre", "Rock"},
                                                     {"genre", "Pop"},
                                                     {"genre", "Jazz"},
                                                     {"tag", "calm"},
                                                     {"credit", "Bach"},
                                                     {"credit", "X"},
                                                     {"credit", "Y"}}));
  for (const auto& [key, value] : tags.pairs) EXPECT_NE(key, "producer") << "blank values are in no field";
}

TEST(FileTagsFromBlocks, NumbersAndTheDateFromTheYear) {
  struct Case {
    std::string track;
    std::optional<std::uint32_t> expected;
  };
  for (const auto& c : std::vector<Case>{{"12/12", 12}, {"0/12", std::nullopt}, {" 07 ", 7}, {"A1", std::nullopt},
                                         {"99999999999", std::nullopt}, {"4294967295", 4294967295u}}) {
    FileTags tags = file_tags_from_blocks({{kv("TRACKNUMBER", c.track), kv("DISCNUMBER", c.track)}});
    EXPECT_EQ(tags.track, c.expected) << c.track;
    EXPECT_EQ(tags.disc, c.expected) << c.track;
  }
  FileTags with_year = file_tags_from_blocks({{kv("YEAR", "1999")}});
  EXPECT_EQ(with_year.pairs.back(), (std::pair<std::string, std::string>{"date", "1999"}));
  FileTags with_both = file_tags_from_blocks({{kv("YEAR", "1999"), kv("DATE", "2001")}});
  EXPECT_EQ(with_both.pairs.size(), 2u);
}

TEST(ItemFromKeyValue, KindsByVorbisName) {
  EXPECT_EQ(kv("AlbumArtist", "x"), (FileTagItem{"albumartist", "x", FieldKind::AlbumArtist}));
  EXPECT_EQ(kv("MusicBrainz_TrackId", "x").kind, FieldKind::MusicBrainzRecordingId);
  EXPECT_EQ(kv("Whatever", "x"), (FileTagItem{"whatever", "x", std::nullopt}));
}

TEST(FieldKinds, KeysOfTheKindsTheProgramTreatsSpecially) {
  struct Row {
    FieldKind kind;
    const char* id3;
    const char* mp4;
    const char* ape;
    const char* riff;
  };
  const std::vector<Row> rows{
      {FieldKind::Album, "TALB", "\xC2\xA9" "alb", "Album", "IPRD"},
      {FieldKind::Title, "TIT2", "\xC2\xA9" "nam", "Title", "INAM"},
      {FieldKind::AlbumArtist, "TPE2", "aART", "Album Artist", ""},
      {FieldKind::Artist, "TPE1", "\xC2\xA9" "ART", "Artist", "IART"},
      {FieldKind::Writer, "TEXT", "", "Writer", "IWRI"},
      {FieldKind::Composer, "TCOM", "\xC2\xA9" "wrt", "Composer", "IMUS"},
      {FieldKind::Producer, "producer", "PRODUCER", "Producer", "IPRO"},
      {FieldKind::TrackNumber, "TRCK", "trkn", "Track", "IPRT"},
      {FieldKind::RecordingDate, "TDRC", "\xC2\xA9" "day", "Year", "ICRD"},
      {FieldKind::Genre, "TCON", "\xC2\xA9" "gen", "Genre", "IGNR"},
      {FieldKind::Mood, "TMOO", "MOOD", "Mood", ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(format_key(r.kind, TagFormat::Id3v2), r.id3);
    EXPECT_EQ(format_key(r.kind, TagFormat::Mp4), r.mp4);
    EXPECT_EQ(format_key(r.kind, TagFormat::Ape), r.ape);
    EXPECT_EQ(format_key(r.kind, TagFormat::RiffInfo), r.riff);
  }
  // Shared keys find the earlier kind.
  EXPECT_EQ(kind_for_id3_frame("TEXT"), FieldKind::Writer);
  EXPECT_EQ(kind_for_id3_frame("TPUB"), FieldKind::Publisher);
  EXPECT_EQ(kind_for_ape_key("year"), FieldKind::RecordingDate);
  EXPECT_EQ(item_key(FieldKind::OriginalAlbum, TagFormat::Id3v2), "toal");
  EXPECT_EQ(item_key(FieldKind::AppleXid, TagFormat::Mp4), "xid ");
}

TEST(ErrorChainText, AppendsCausesNotAlreadyShown) {
  base::Error inner("disk on fire");
  base::Error mid = inner.context("read failed: disk on fire");
  base::Error outer = mid.context("MPEG");
  EXPECT_EQ(error_chain_text(outer), "MPEG: read failed: disk on fire");
}

// One file with 80,000 genres, some repeated: reading it is
// linear in the pieces (it used to take the better part of a minute).
TEST(ReadFileTags, AHugeGenreTagIsReadInFull) {
  tolvar::testing::TempDir dir;
  const std::string wav = (dir.path() / "a.wav").string();
  const std::string flac = (dir.path() / "a.flac").string();
  std::string lines;
  for (int i = 0; i < 80000; ++i) lines += "GENRE=g" + std::to_string(i) + "\n";
  lines += "GENRE=g7;g11\nTITLE=Big\n";
  testing::spit(dir.path() / "tags.txt", lines);
  ASSERT_TRUE(testing::run("sox -n -r 8000 -c 1 -b 16 " + wav + " synth 0.1 sine 440") &&
              testing::run("flac --silent " + wav + " -o " + flac) &&
              testing::run("metaflac --import-tags-from=" + (dir.path() / "tags.txt").string() + " " + flac));
  const FileTags tags = read_file_tags(flac, false, false);
  EXPECT_EQ(tags.title, "Big");
  ASSERT_EQ(tags.text_tags.size(), 80000u);
  EXPECT_EQ(tags.text_tags.front(), (TextTagItem{"genre", "g0"}));
  EXPECT_EQ(tags.text_tags.back(), (TextTagItem{"genre", "g79999"}));
}

}  // namespace
}  // namespace tolvar::meta::tags

#include "meta/tags/tag_blocks.h"

#include <gtest/gtest.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>

#include <algorithm>
#include <memory>
#include <random>

#include "meta/tags/file_tags.h"
#include "meta/tags/id3_bytes.h"
#include "meta/tags/id3v2_repair.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/testing/id3_builder.h"

namespace tolvar::meta::tags {
namespace {

using namespace tolvar::meta::testing;
namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The encoded files are made once; each test copies what it changes.
class TagFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<tolvar::testing::TempDir>();
    const fs::path& d = dir_->path();
    const std::string wav = (d / "base.wav").string();
    auto at = [&](const char* name) { return (d / name).string(); };
    ok_ = run("sox -n -r 44100 -c 1 -b 16 " + wav + " synth 0.3 sine 440") &&
          run("lame --silent -b 32 " + wav + " " + at("plain.mp3")) &&
          run("lame --silent -b 32 --id3v2-only --tt 'Lame Title' --ta 'Lame Artist' --tl 'Lame Album' --ty 2001 "
              "--tn 3/12 --tg Rock " + wav + " " + at("v23.mp3")) &&
          run("lame --silent -b 32 --id3v1-only --tt 'One Title' --ta 'One Artist' --tn 5 " + wav + " " + at("v1.mp3")) &&
          run("ffmpeg -v error -y -i " + wav + " -id3v2_version 4 -metadata title='Four Title' -metadata artist=Four "
              "-metadata album_artist=AA -c:a libmp3lame " + at("v24.mp3")) &&
          run("flac --silent -T TITLE='Flac Title' -T ARTIST=X -T ARTIST=Y -T 'GENRE=Rock; Pop, Jazz' -T TRACKNUMBER=0/12 " +
              wav + " -o " + at("f.flac")) &&
          run("ffmpeg -v error -y -i " + wav + " -c:a libvorbis -metadata title='Vorbis Title' -metadata artist=V " +
              at("v.ogg")) &&
          run("opusenc --quiet --title 'Opus Title' --artist O --comment YEAR=1999 " + wav + " " + at("o.opus")) &&
          run("speexenc --quiet --title 'Speex Title' --comment ARTIST=S " + wav + " " + at("s.spx")) &&
          run("ffmpeg -v error -y -i " + wav + " -c:a aac -metadata title='Mp4 Title' -metadata artist=M "
              "-metadata album_artist=MA -metadata track=4/9 " + at("m.m4a")) &&
          run("ffmpeg -v error -y -i " + wav + " -metadata title='Info Title' -metadata artist=Inf " + at("info.wav")) &&
          run("ffmpeg -v error -y -i " + wav + " -write_id3v2 1 -id3v2_version 3 -metadata title='Aiff Id3' "
              "-metadata author='Chunk Author' -metadata copyright=CP -metadata comment=Note " + at("a.aiff"));
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override { ASSERT_TRUE(ok_) << "making the fixtures failed; are the encoders installed?"; }

  static fs::path fixture(const char* name) { return dir_->path() / name; }
  fs::path write(const std::string& name, std::string_view bytes) {
    fs::path p = own_.path() / name;
    spit(p, bytes);
    return p;
  }

  static Pairs pairs_of(const FileTags& t) { return t.pairs; }
  static bool has_pair(const FileTags& t, std::string_view k, std::string_view v) {
    return std::any_of(t.pairs.begin(), t.pairs.end(), [&](const auto& p) { return p.first == k && p.second == v; });
  }

  static inline std::unique_ptr<tolvar::testing::TempDir> dir_;
  static inline bool ok_ = false;
  tolvar::testing::TempDir own_;
};

TEST_F(TagFiles, EveryFormatGivesItsTags) {
  struct Case {
    const char* file;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::size_t blocks;
  };
  const std::vector<Case> cases{
      {"v23.mp3", "Lame Title", "Lame Artist", 1},  {"v24.mp3", "Four Title", "Four", 1},
      {"v1.mp3", "One Title", "One Artist", 1},     {"f.flac", "Flac Title", "X; Y", 1},
      {"v.ogg", "Vorbis Title", "V", 1},            {"o.opus", "Opus Title", "O", 1},
      {"s.spx", "Speex Title", "S", 1},             {"m.m4a", "Mp4 Title", "M", 1},
      {"info.wav", "Info Title", "Inf", 1},         {"a.aiff", "Aiff Id3", "Chunk Author", 2},
      {"plain.mp3", std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto blocks = read_tag_blocks(fixture(c.file), true, false);
    ASSERT_TRUE(blocks) << c.file << ": " << blocks.error();
    EXPECT_EQ(blocks->blocks.size(), c.blocks) << c.file;
    EXPECT_TRUE(blocks->has_length) << c.file;
    EXPECT_NEAR(blocks->length, 0.3, 0.1) << c.file;
    FileTags tags = read_file_tags(fixture(c.file), false, false);
    EXPECT_EQ(tags.title, c.title) << c.file;
    EXPECT_EQ(tags.artist, c.artist) << c.file;
    EXPECT_FALSE(tags.error) << c.file;
    EXPECT_FALSE(tags.has_length) << c.file;
  }
}

TEST_F(TagFiles, FieldsOfEachFormat) {
  FileTags mp3 = read_file_tags_plain(fixture("v23.mp3"));
  EXPECT_EQ(mp3.album, "Lame Album");
  EXPECT_EQ(mp3.track, 3u);
  EXPECT_TRUE(has_pair(mp3, "date", "2001"));
  EXPECT_EQ(mp3.text_tags, (std::vector<TextTagItem>{{"genre", "Rock"}}));

  FileTags flac = read_file_tags_plain(fixture("f.flac"));
  EXPECT_FALSE(flac.track) << "0/12 is no track";
  EXPECT_EQ(flac.text_tags, (std::vector<TextTagItem>{{"genre", "Rock"}, {"genre", "Pop"}, {"genre", "Jazz"}}));

  FileTags opus = read_file_tags_plain(fixture("o.opus"));
  EXPECT_TRUE(has_pair(opus, "date", "1999")) << "a year stands in for a missing date";

  FileTags m4a = read_file_tags_plain(fixture("m.m4a"));
  EXPECT_EQ(m4a.album_artist, "MA");
  EXPECT_EQ(m4a.track, 4u);
  EXPECT_TRUE(has_pair(m4a, "tracktotal", "9"));

  FileTags aiff = read_file_tags_plain(fixture("a.aiff"));
  EXPECT_TRUE(has_pair(aiff, "copyright", "CP"));
  EXPECT_TRUE(has_pair(aiff, "comment", "Note"));
}

TEST_F(TagFiles, KeepStoredReadsId3v23FramesAsStored) {
  FileTags upgraded = read_file_tags(fixture("v23.mp3"), false, false);
  FileTags stored = read_file_tags(fixture("v23.mp3"), false, true);
  EXPECT_TRUE(has_pair(upgraded, "date", "2001"));
  EXPECT_FALSE(has_pair(upgraded, "tyer", "2001"));
  EXPECT_TRUE(has_pair(stored, "tyer", "2001"));
  EXPECT_FALSE(has_pair(stored, "date", "2001"));
  EXPECT_EQ(stored.title, upgraded.title);
}

TEST_F(TagFiles, FlacWithAnId3v2TagPrefersItsVorbisComments) {
  const std::string id3 = tag(3, text_frame("TIT2", "Id3 Title", 3) + txxx("STYLE", "Dub", 3));
  fs::path p = write("both.flac", id3 + slurp(fixture("f.flac")));
  auto blocks = read_tag_blocks(p, false, false);
  ASSERT_TRUE(blocks) << blocks.error();
  ASSERT_EQ(blocks->blocks.size(), 2u);
  FileTags t = read_file_tags_plain(p);
  EXPECT_EQ(t.title, "Flac Title");
  EXPECT_TRUE(has_pair(t, "style", "Dub"));
  EXPECT_NE(std::find(t.text_tags.begin(), t.text_tags.end(), TextTagItem{"style", "Dub"}), t.text_tags.end());
}

TEST_F(TagFiles, MpegBlocksComeInOrderId3v2ApeId3v1) {
  const std::string id3 = tag(4, text_frame("TIT2", "From Id3v2", 4));
  const std::string ape = ape_tag({{"Title", "From Ape"}, {"Catalog", "CAT-1"}, {"Album", "Ape Album"}});
  fs::path p = write("all.mp3", id3 + slurp(fixture("plain.mp3")) + ape + id3v1("From V1", "V1 Artist", 7));
  auto blocks = read_tag_blocks(p, false, false);
  ASSERT_TRUE(blocks) << blocks.error();
  ASSERT_EQ(blocks->blocks.size(), 3u);
  EXPECT_EQ(blocks->blocks[0].front().value, "From Id3v2");
  FileTags t = read_file_tags_plain(p);
  EXPECT_EQ(t.title, "From Id3v2");
  EXPECT_EQ(t.album, "Ape Album");
  EXPECT_EQ(t.artist, "V1 Artist");
  EXPECT_TRUE(has_pair(t, "catalog", "CAT-1"));
  EXPECT_EQ(t.track, 7u);
}

TEST_F(TagFiles, DamagedId3v24SizesAreRepairedInMemory) {
  std::string data(1, '\0');
  data += std::string(300, 'r');
  const std::string bad = tag(4, frame("TIT2", data, false) + frame("TPE1", std::string("\0Who", 4), false), 0, 100);
  fs::path p = write("itunes.mp3", bad + slurp(fixture("plain.mp3")));
  const std::string before = slurp(p);
  ::testing::internal::CaptureStderr();
  FileTags t = read_file_tags_plain(p);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.title, std::string(300, 'r'));
  EXPECT_EQ(t.artist, "Who");
  EXPECT_EQ(err, "filetags: " + p.string() + ": ID3v2 repaired (non-synchsafe frame sizes)\n");
  EXPECT_EQ(slurp(p), before) << "reading never changes the file";
}

TEST_F(TagFiles, TagBytesParseAsTheSameTagAsTheFileTheyStart) {
  for (const char* name : {"v23.mp3", "v24.mp3"}) {
    auto bytes = sniff_id3(fixture(name));
    ASSERT_TRUE(bytes) << name;
    auto tag = parse_id3v2_bytes(*bytes);
    ASSERT_TRUE(tag) << name;
    auto blocks = read_tag_blocks(fixture(name), false, false);
    ASSERT_TRUE(blocks) << name;
    EXPECT_EQ(id3v2_items(*tag), blocks->blocks.at(0)) << name;
  }
}

TEST_F(TagFiles, AnId3v2TagAppendedAtTheEndIsFound) {
  std::string appended = tag(4, text_frame("TIT2", "Appended", 4) + text_frame("TPE1", "Tail", 4), 0x10);
  std::string footer = appended.substr(0, 10);
  footer.replace(0, 3, "3DI");
  fs::path p = write("tail.mp3", slurp(fixture("plain.mp3")) + appended + footer + id3v1("V1 Title", "V1", 2));
  auto blocks = read_tag_blocks(p, false, false);
  ASSERT_TRUE(blocks) << blocks.error();
  ASSERT_EQ(blocks->blocks.size(), 2u);
  EXPECT_EQ(blocks->blocks[0].front(), (FileTagItem{"title", "Appended", FieldKind::Title}));
  EXPECT_EQ(blocks->blocks[1].front().value, "V1 Title");
}

TEST_F(TagFiles, AnMpegFileWithoutAudioStillGivesItsTags) {
  std::string junk(4000, '\x11');
  fs::path p = write("junk.mp3", junk + id3v1("Only V1", "Someone", 9));
  ::testing::internal::CaptureStderr();
  auto blocks = read_tag_blocks(p, true, false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(blocks) << blocks.error();
  EXPECT_FALSE(blocks->has_length);
  ASSERT_EQ(blocks->blocks.size(), 1u);
  EXPECT_NE(err.find("(reading its tags directly)"), std::string::npos) << err;
  FileTags t = read_file_tags_plain(p);
  EXPECT_EQ(t.title, "Only V1");
  EXPECT_EQ(t.track, 9u);

  // A readable tag before the rejected stream is kept, not thrown away.
  fs::path tagged = write("tagged-junk.mp3", tag(3, text_frame("TIT2", "Kept", 3)) + junk + id3v1("V1", "Someone", 9));
  ::testing::internal::CaptureStderr();
  FileTags kept = read_file_tags_plain(tagged);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(kept.title, "Kept");
  EXPECT_EQ(kept.track, 9u);

  fs::path silent = write("silent.mp3", junk);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_tag_blocks(silent, true, false));
  ::testing::internal::GetCapturedStderr();
}

TEST_F(TagFiles, UnrecognisedFilesFallBackToTheirId3v1) {
  fs::path p = write("mystery.bin", std::string(500, 'z') + id3v1("Mystery", "Nobody", 0));
  auto blocks = read_tag_blocks(p, false, false);
  ASSERT_FALSE(blocks);
  EXPECT_EQ(blocks.error(), "not a recognised audio file");

  ::testing::internal::CaptureStderr();
  FileTags t = read_file_tags(p, true, false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "filetags: " + p.string() + ": not a recognised audio file (using its ID3v1)\n");
  EXPECT_EQ(t.title, "Mystery");
  EXPECT_EQ(t.error, "not a recognised audio file");
  EXPECT_FALSE(t.has_length);
  EXPECT_FALSE(t.track);

  fs::path none = write("empty.bin", "");
  ::testing::internal::CaptureStderr();
  FileTags nothing = read_file_tags(none, false, false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "filetags: " + none.string() + ": not a recognised audio file\n");
  EXPECT_TRUE(nothing.pairs.empty());

  ::testing::internal::CaptureStderr();
  FileTags missing = read_file_tags(own_.path() / "gone.mp3", false, false);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(missing.error);
}

TEST_F(TagFiles, ContentOutranksTheExtension) {
  fs::path p = write("really-flac.mp3", slurp(fixture("f.flac")));
  FileTags t = read_file_tags_plain(p);
  EXPECT_EQ(t.title, "Flac Title");
}

TEST_F(TagFiles, WavWithId3AndInfo) {
  const std::string id3 = tag(3, text_frame("TIT2", "Wav Id3", 3) + text_frame("TYER", "1970", 3));
  fs::path p = write("both.wav", with_riff_chunk(slurp(fixture("info.wav")), "id3 ", id3));
  auto blocks = read_tag_blocks(p, false, false);
  ASSERT_TRUE(blocks) << blocks.error();
  ASSERT_EQ(blocks->blocks.size(), 2u);
  FileTags t = read_file_tags_plain(p);
  EXPECT_EQ(t.title, "Wav Id3");
  EXPECT_EQ(t.artist, "Inf");
  EXPECT_TRUE(has_pair(read_file_tags(p, false, true), "tyer", "1970"));
}

TEST_F(TagFiles, Mp4FreeformAtoms) {
  fs::path p = own_.path() / "free.m4a";
  fs::copy_file(fixture("m.m4a"), p);
  {
    TagLib::MP4::File f(p.c_str());
    ASSERT_TRUE(f.isValid());
    f.tag()->setItem("----:com.tolvar:tags", TagLib::StringList(TagLib::String("a=b", TagLib::String::UTF8)));
    f.tag()->setItem("----:com.apple.iTunes:MusicBrainz Album Id", TagLib::StringList("rel-9"));
    f.tag()->setItem("----:com.apple.iTunes:STYLE", TagLib::StringList("Dub"));
    ASSERT_TRUE(f.save());
  }
  FileTags t = read_file_tags_plain(p);
  EXPECT_TRUE(has_pair(t, "tolvar_tags", "a=b"));
  EXPECT_TRUE(has_pair(t, "musicbrainz_albumid", "rel-9"));
  EXPECT_TRUE(has_pair(t, "style", "Dub"));
}

// Cut short and scribbled over, every file still reads to an answer.
TEST_F(TagFiles, DamagedAndTruncatedFilesNeverCrash) {
  std::mt19937 rng(7);
  ::testing::internal::CaptureStderr();
  for (const char* name : {"v23.mp3", "v24.mp3", "f.flac", "v.ogg", "o.opus", "s.spx", "m.m4a", "info.wav", "a.aiff"}) {
    const std::string whole = slurp(fixture(name));
    const std::string ext = fs::path(name).extension().string();
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{11}, whole.size() / 3, whole.size() / 2,
                            whole.size() - 1}) {
      fs::path p = write("cut" + ext, whole.substr(0, cut));
      (void)read_file_tags(p, true, false);
      (void)read_file_tags(p, false, true);
    }
    for (int round = 0; round < 20; ++round) {
      std::string bytes = whole;
      std::uniform_int_distribution<std::size_t> at(0, std::min<std::size_t>(bytes.size() - 1, 600));
      for (int i = 0; i < 8; ++i) bytes[at(rng)] = static_cast<char>(rng());
      fs::path p = write("scribbled" + ext, bytes);
      (void)read_file_tags(p, true, round % 2 == 0);
    }
  }
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace tolvar::meta::tags

#include "meta/covers/album_cover.h"

#include <gtest/gtest.h>

#include <string>

#include "core/testing/temp_dir.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/testing/id3_builder.h"

namespace tolvar::meta::covers {
namespace {

namespace fs = std::filesystem;
using testing::run;
using testing::slurp;
using testing::spit;

std::string apic(unsigned char type, std::string_view picture) {
  std::string data(1, '\0');
  data += "image/jpeg";
  data.push_back('\0');
  data.push_back(static_cast<char>(type));
  data.push_back('\0');  // no description
  data += picture;
  return testing::frame("APIC", data, false);
}

// Music files with and without pictures, made once by the encoders.
class AlbumCoverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tolvar::testing::TempDir();
    const fs::path d = dir_->path() / "src";
    fs::create_directories(d);
    ASSERT_TRUE(run("convert -size 20x20 xc:red " + (d / "front.jpg").string()));
    ASSERT_TRUE(run("convert -size 20x20 xc:blue " + (d / "back.jpg").string()));
    ASSERT_TRUE(run("sox -n -r 44100 -c 1 " + (d / "tone.wav").string() + " synth 0.2 sine 440"));
    ASSERT_TRUE(run("flac -s -f -o " + (d / "plain.flac").string() + " " + (d / "tone.wav").string()));
    ASSERT_TRUE(run("cp " + (d / "plain.flac").string() + " " + (d / "front.flac").string() + " && metaflac --import-picture-from='3||||" +
                    (d / "front.jpg").string() + "' " + (d / "front.flac").string()));
    ASSERT_TRUE(run("cp " + (d / "plain.flac").string() + " " + (d / "back.flac").string() + " && metaflac --import-picture-from='4||||" +
                    (d / "back.jpg").string() + "' " + (d / "back.flac").string()));
    ASSERT_TRUE(run("lame --quiet -b 64 " + (d / "tone.wav").string() + " " + (d / "plain.mp3").string()));
    ASSERT_TRUE(run("lame --quiet -b 64 --ti " + (d / "front.jpg").string() + " " + (d / "tone.wav").string() + " " +
                    (d / "front.mp3").string()));
    ASSERT_TRUE(run("ffmpeg -v error -y -i " + (d / "tone.wav").string() + " -i " + (d / "front.jpg").string() +
                    " -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic " + (d / "front.m4a").string()));
    // A back cover only, then a back cover before an "other" picture.
    const std::string mp3 = slurp(d / "plain.mp3");
    spit(d / "back.mp3", testing::tag(3, apic(4, slurp(d / "back.jpg"))) + mp3);
    spit(d / "other.mp3", testing::tag(3, apic(4, slurp(d / "back.jpg")) + apic(0, slurp(d / "front.jpg"))) + mp3);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path src(const std::string& name) { return dir_->path() / "src" / name; }
  // An album folder of its own for one test.
  fs::path album(const std::string& name) {
    const fs::path p = own_.path() / name;
    fs::create_directories(p);
    return p;
  }
  static tolvar::testing::TempDir* dir_;
  tolvar::testing::TempDir own_;
};
tolvar::testing::TempDir* AlbumCoverTest::dir_ = nullptr;

TEST_F(AlbumCoverTest, FolderPictureNameBeatsExtension) {
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> best;
  } cases[] = {
      {{"Folder.PNG", "cover.webp"}, "cover.webp"},
      {{"front.jpeg", "front.jpg"}, "front.jpg"},
      {{"cover.gif", "covers.jpg", "notes.txt"}, std::nullopt},
      {{"ALBUM.JPG", "albumart.webp"}, "albumart.webp"},
      {{"album.png", "x.jpg"}, "album.png"},
      {{}, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path folder = album("case" + std::to_string(n++));
    for (const auto& f : c.files) spit(folder / f, "x");
    auto found = find_folder_cover(folder);
    ASSERT_EQ(found.has_value(), c.best.has_value()) << n;
    if (c.best) {
      EXPECT_EQ(found->filename().string(), *c.best);
    }
  }
  // A folder named like a picture is no picture; a missing folder has none.
  const fs::path folder = album("dirs");
  fs::create_directories(folder / "cover.jpg");
  EXPECT_FALSE(find_folder_cover(folder));
  EXPECT_FALSE(find_folder_cover(own_.path() / "missing"));
}

TEST_F(AlbumCoverTest, EmbeddedCoverByFormatAndPictureType) {
  const std::string front = slurp(src("front.jpg"));
  const std::string back = slurp(src("back.jpg"));
  struct Case {
    const char* file;
    std::optional<std::string> picture;
  } cases[] = {
      {"front.flac", front}, {"back.flac", std::nullopt}, {"plain.flac", std::nullopt},
      {"front.mp3", front},  {"back.mp3", std::nullopt},  {"other.mp3", front},
      {"plain.mp3", std::nullopt}, {"front.m4a", front},  {"missing.flac", std::nullopt},
      {"front.jpg", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = embedded_cover(src(c.file));
    ASSERT_EQ(got.has_value(), c.picture.has_value()) << c.file;
    if (c.picture) {
      EXPECT_TRUE(*got == *c.picture) << c.file;
    }
  }
  // Damaged music files have no cover and never crash.
  const fs::path folder = album("damaged");
  const std::string flac = slurp(src("front.flac"));
  spit(folder / "cut.flac", flac.substr(0, flac.size() / 3));
  spit(folder / "empty.mp3", "");
  std::string flipped = slurp(src("front.mp3"));
  for (std::size_t i = 10; i < flipped.size() / 2; ++i) flipped[i] = static_cast<char>(~flipped[i]);
  spit(folder / "flipped.mp3", flipped);
  for (const char* f : {"cut.flac", "empty.mp3", "flipped.mp3"}) (void)embedded_cover(folder / f);
}

TEST_F(AlbumCoverTest, LoadAlbumCoverOrder) {
  const std::string front = slurp(src("front.jpg"));
  // A folder picture wins over embedded ones, from the given folder first.
  {
    const fs::path a = album("with-picture");
    fs::copy_file(src("front.flac"), a / "01.flac");
    spit(a / "Cover.png", "folder picture");
    const auto cover = load_album_cover(a, {a / "01.flac"});
    EXPECT_EQ(cover, (AlbumCover{"folder picture", (a / "Cover.png").string(), kCoverFromFolder}));
  }
  // The files' own folders are looked in when the given one has none.
  {
    const fs::path a = album("disc-folders");
    fs::create_directories(a / "CD2");
    spit(a / "CD2" / "folder.jpg", "cd2 picture");
    fs::copy_file(src("plain.flac"), a / "01.flac");
    fs::copy_file(src("plain.flac"), a / "CD2" / "01.flac");
    const auto cover = load_album_cover(a, {a / "01.flac", a / "CD2" / "01.flac"});
    EXPECT_EQ(cover.kind, kCoverFromFolder);
    EXPECT_EQ(cover.from, (a / "CD2" / "folder.jpg").string());
  }
  // Embedded: the first of the first three files that has one.
  {
    const fs::path a = album("embedded");
    for (const char* f : {"plain.flac", "back.flac", "front.mp3", "front.flac"}) fs::copy_file(src(f), a / f);
    const auto third = load_album_cover(std::nullopt, {a / "plain.flac", a / "back.flac", a / "front.mp3"});
    EXPECT_EQ(third, (AlbumCover{front, (a / "front.mp3").string(), kCoverEmbedded}));
    // The fourth file alone holding one: no cover.
    const auto fourth =
        load_album_cover(std::nullopt, {a / "plain.flac", a / "back.flac", a / "plain.flac", a / "front.flac"});
    EXPECT_EQ(fourth, AlbumCover{});
  }
  // No files given: the folder's music files only, sorted; junk uses up no try.
  {
    const fs::path a = album("only-folder");
    spit(a / ".DS_Store", "junk");
    spit(a / "._01.flac", "resource fork");
    spit(a / "booklet.pdf", "%PDF");
    fs::copy_file(src("plain.flac"), a / "01.flac");
    fs::copy_file(src("plain.flac"), a / "02.flac");
    fs::copy_file(src("front.m4a"), a / "03.m4a");
    fs::copy_file(src("front.flac"), a / "04.flac");
    const auto cover = load_album_cover(a, {});
    EXPECT_EQ(cover.kind, kCoverEmbedded);
    EXPECT_EQ(cover.from, (a / "03.m4a").string());
  }
  // An unreadable folder picture is passed over.
  {
    const fs::path a = album("unreadable");
    fs::create_directories(a / "cover.jpg");  // not a regular file: never found
    fs::copy_file(src("front.flac"), a / "01.flac");
    EXPECT_EQ(load_album_cover(a, {}).kind, kCoverEmbedded);
  }
  EXPECT_EQ(load_album_cover(std::nullopt, {}), AlbumCover{});
}

}  // namespace
}  // namespace tolvar::meta::covers

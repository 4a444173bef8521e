#include "meta/organize/organized_paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "base/text.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/temp_dir.h"

namespace tolvar::meta::organize {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

struct NameCase {
  std::string input;
  std::string expected;
};

TEST(SanitizeName, CharactersTrimmingDotsAndReservedNames) {
  const std::vector<NameCase> cases = {
      // Every character that can't be in a name, each one "_".
      {"a/b:c?d", "a_b_c_d"},
      {"\"*<>|\\", "______"},
      {"x\x01y\x1fz\x7f", "x_y_z_"},
      {"\u0085C1\u009f", "_C1_"},  // C1 controls, though U+0085 is also white space
      // Tabs and line breaks are replaced before trimming, so they stay.
      {"\tIntro\n", "_Intro_"},
      {"  Intro \u00a0\u3000", "Intro"},
      // Trailing dots and blanks go, all of them.
      {"Song. . .", "Song"},
      {"...", "Unknown Title"},
      {" . . ", "Unknown Title"},
      {"", "Unknown Title"},
      // No hidden files or folders.
      {".hack", "_hack"},
      {"..hack", "_.hack"},
      {" .hack", "_hack"},
      // Reserved device names gain "_" right after the word.
      {"CON", "CON_"},
      {"con", "con_"},
      {"Com3", "Com3_"},
      {"lpt9.remix", "lpt9_.remix"},
      {"NUL .x", "NUL_ .x"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"LPT0", "LPT0"},
      {"AUX (live)", "AUX (live)"},
      {"\xff", "\xef\xbf\xbd"},  // a byte that isn't UTF-8 reads as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_name(c.input, kUnknownTitle), c.expected) << c.input;
}

TEST(SanitizeName, CutsTo120CharactersThenTrims) {
  EXPECT_EQ(sanitize_name(repeat("a", 200), "F"), repeat("a", 120));
  // The cut lands after a blank, which then goes.
  EXPECT_EQ(sanitize_name(repeat("a", 119) + " " + repeat("b", 10), "F"), repeat("a", 119));
  // Two-byte letters count one each while the name fits in bytes.
  const std::string accented = repeat("é", 100);
  EXPECT_EQ(sanitize_name(accented + "x", "F"), accented + "x");
}

TEST(SanitizeName, LongMultiByteNamesStopAtACharacterBoundaryWithinTheByteLimit) {
  for (std::string_view ch : {"é", "音", "😀"}) {
    const std::string name = sanitize_name(repeat(ch, 120), "F");
    EXPECT_LE(name.size(), kOrganizedNameBytes) << ch;
    EXPECT_TRUE(base::is_valid_utf8(name)) << ch;
    EXPECT_EQ(name.size() % ch.size(), 0u) << ch;
    EXPECT_GT(name.size() + ch.size(), kOrganizedNameBytes) << ch;  // cut no shorter than needed
  }
  // A one-byte prefix shifts the boundary: the cut still ends on whole characters.
  const std::string shifted = sanitize_name("a" + repeat("😀", 120), "F");
  EXPECT_TRUE(base::is_valid_utf8(shifted));
  EXPECT_EQ((shifted.size() - 1) % 4, 0u);
}

struct FileNameCase {
  std::optional<std::int64_t> track_no;
  std::string title;
  std::string extension;
  std::string expected;
};

TEST(FileNameFor, NumberTitleAndExtension) {
  const std::vector<FileNameCase> cases = {
      {7, "Intro", "MP3", "07 Intro.mp3"},
      {0, "Intro", "mp3", "Intro.mp3"},
      {std::nullopt, "Intro", "mp3", "Intro.mp3"},
      {-3, "Intro", "mp3", "Intro.mp3"},
      {1234, "Intro", "flac", "1234 Intro.flac"},
      {1, "", "flac", "01 Unknown Title.flac"},
      {std::nullopt, " . ", "flac", "Unknown Title.flac"},
      {5, ".hack", "ogg", "05 _hack.ogg"},
      {std::nullopt, ".hack", "ogg", "_hack.ogg"},
      {std::nullopt, "What?/Why:", "M4A", "What__Why_.m4a"},
      {std::nullopt, "CON", "mp3", "CON_.mp3"},
      {2, "con", "mp3", "02 con_.mp3"},  // the title is cleaned before the number goes on
      {3, "No extension", "", "03 No extension"},
  };
  for (const auto& c : cases) {
    TrackIdentity id;
    id.title = c.title;
    id.track_no = c.track_no;
    EXPECT_EQ(file_name_for(id, c.extension), c.expected) << c.title;
  }
}

TEST(FileNameFor, NumberIsAddedBeforeTheSecondCut) {
  TrackIdentity id;
  id.title = repeat("t", 120);
  id.track_no = 5;
  EXPECT_EQ(file_name_for(id, "mp3"), "05 " + repeat("t", 117) + ".mp3");
}

TEST(FileNameFor, TheByteCapCoversTheWholeName) {
  TrackIdentity id;
  id.title = repeat("t", 120);
  id.track_no = 5;
  for (std::size_t ext_bytes : {3u, 150u, 190u, 250u, 400u}) {
    const std::string name = file_name_for(id, repeat("x", ext_bytes));
    EXPECT_LE(name.size(), kOrganizedNameBytes) << ext_bytes;
    EXPECT_TRUE(name.starts_with("05 t")) << ext_bytes;
  }
  // A cut extension still ends at a character boundary.
  EXPECT_TRUE(base::is_valid_utf8(file_name_for(id, repeat("é", 125))));
}

TEST(FileNameFor, LongWideTitlesStillMakeAFileAndItsWorkingCopy) {
  testing::TempDir dir;
  for (std::string_view ch : {"音", "😀", "é"}) {
    TrackIdentity id;
    id.title = repeat(ch, 120);
    id.track_no = 12;
    const std::string name = file_name_for(id, "flac");
    EXPECT_TRUE(name.ends_with(".flac"));
    EXPECT_TRUE(base::is_valid_utf8(name));
    EXPECT_LE(name.size(), kOrganizedNameBytes);
    // The file itself, a staged copy beside it and a numbered free name all
    // fit in a Linux name.
    for (const std::string& candidate :
         {name, name + ".tolvar-tmp.0123456789abcdef0123", name.substr(0, name.size() - 5) + " (999).flac"}) {
      const fs::path p = dir.path() / candidate;
      const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      EXPECT_GE(fd, 0) << candidate.size() << " bytes: " << std::strerror(errno);
      if (fd >= 0) ::close(fd);
    }
  }
}

TEST(AlbumFolder, PlainAndClashForms) {
  const fs::path root = "/lib";
  TrackIdentity id;
  id.artist = "Track Artist";
  EXPECT_EQ(album_folder(root, id, false), root / "Unknown Album");
  // No album and a clash: the fallback with the artist.
  EXPECT_EQ(album_folder(root, id, true), root / "Unknown Album (Track Artist)");
  id.album = "  ";
  EXPECT_EQ(album_folder(root, id, false), root / "Unknown Album");
  id.album = "Greatest: Hits";
  id.album_artist = "  ";
  EXPECT_EQ(album_folder(root, id, true), root / "Greatest_ Hits (Track Artist)");
  id.album_artist = "AC/DC";
  EXPECT_EQ(album_folder(root, id, false), root / "Greatest_ Hits");
  EXPECT_EQ(album_folder(root, id, true), root / "Greatest_ Hits (AC_DC)");
  id.album = ".Album";
  id.album_artist = "";
  id.artist = "";
  EXPECT_EQ(album_folder(root, id, true), root / "_Album (Unknown Artist)");
  // The clash form is cut as a whole.
  id.album = repeat("a", 120);
  id.album_artist = "B";
  EXPECT_EQ(album_folder(root, id, true), root / repeat("a", 120));
}

TEST(AlbumsDiffer, ReleaseGroupElseArtistAndTitle) {
  auto make = [](std::optional<std::string> group, std::string artist, std::optional<std::string> album_artist,
                 std::optional<std::string> album) {
    TrackIdentity id;
    id.mb_release_group_id = std::move(group);
    id.artist = std::move(artist);
    id.album_artist = std::move(album_artist);
    id.album = std::move(album);
    return id;
  };
  struct Case {
    TrackIdentity a, b;
    bool differ;
  };
  const std::vector<Case> cases = {
      {make("g1", "A", {}, "X"), make("g1", "Other spelling", {}, "Y"), false},
      {make("g1", "A", {}, "X"), make("g2", "A", {}, "X"), true},
      {make({}, "Ärzte", {}, " Album "), make({}, "ärzte", {}, "album"), false},
      {make("g1", "A", "VA", "X"), make({}, "B", "va", "x"), false},
      {make({}, "A", " ", "X"), make({}, "a", {}, "X"), false},  // blank album artist: the artist
      {make({}, "A", {}, "X"), make({}, "B", {}, "X"), true},
      {make({}, "A", {}, {}), make({}, "A", {}, ""), false},
      {make({}, "A", {}, "X"), make({}, "A", {}, "X2"), true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(albums_differ(cases[i].a, cases[i].b), cases[i].differ) << "case " << i;
    EXPECT_EQ(albums_differ(cases[i].b, cases[i].a), cases[i].differ) << "case " << i << " swapped";
  }
}

class TargetPathTest : public testing::StoreTest {
 protected:
  fs::path library() const { return dir().path() / "Library"; }

  std::int64_t identified(const fs::path& path, const std::string& recording, const std::string& artist,
                          const std::string& album, std::optional<std::string> group) {
    const auto id = add_track(path.string());
    TrackIdentity identity;
    identity.mb_recording_id = recording;
    identity.title = "Song " + recording;
    identity.artist = artist;
    identity.album = album;
    identity.mb_release_group_id = std::move(group);
    EXPECT_TRUE(store().set_identity(id, identity));
    return id;
  }

  TargetFolders target(std::int64_t id) {
    auto identity = store().track(id);
    EXPECT_TRUE(identity && *identity);
    auto r = target_path(store(), id, **identity, library());
    EXPECT_TRUE(r) << r.error().chain();
    return r.value_or(TargetFolders{});
  }
};

TEST_F(TargetPathTest, AnotherAlbumInThePlainFolderGivesTheClashForm) {
  const auto first = identified(library() / "Greatest" / "01 a.mp3", "r1", "Band", "Greatest", "g1");
  EXPECT_EQ(target(first).album_folder, library() / "Greatest");  // itself is left out

  const auto other = identified(dir().path() / "Inbox" / "b.mp3", "r2", "Other", "Greatest", "g2");
  EXPECT_EQ(target(other).album_folder, library() / "Greatest (Other)");
  EXPECT_EQ(target(other).file_folder, library() / "Greatest (Other)");

  // The same release group under another spelling of the artist is the same album.
  const auto same = identified(dir().path() / "Inbox" / "c.mp3", "r3", "BAND feat. X", "Greatest", "g1");
  EXPECT_EQ(target(same).album_folder, library() / "Greatest");

  // An unidentified track in the folder doesn't count.
  add_track((library() / "Solo" / "x.mp3").string());
  const auto solo = identified(dir().path() / "Inbox" / "d.mp3", "r4", "Solo", "Solo", {});
  EXPECT_EQ(target(solo).album_folder, library() / "Solo");
}

TEST_F(TargetPathTest, DiscFolderOnlyForAlbumsOfSeveralDiscs) {
  const auto one_disc = identified(dir().path() / "Inbox" / "a.mp3", "r1", "A", "Single Disc", "g1");
  ASSERT_TRUE(store().put_mutant_tag(one_disc, "discnumber", "1/1"));
  EXPECT_EQ(target(one_disc).file_folder, library() / "Single Disc");

  const auto second = identified(dir().path() / "Inbox" / "b.mp3", "r2", "B", "Double", "g2");
  ASSERT_TRUE(store().put_mutant_tag(second, "discnumber", "2"));
  EXPECT_EQ(target(second).file_folder, library() / "Double" / "Disc 2");

  // Disc 1 of that album, known so only from its sibling on disc 2.
  const auto first = identified(dir().path() / "Inbox" / "c.mp3", "r3", "B", "Double", "g2");
  ASSERT_TRUE(store().put_mutant_tag(first, "discnumber", "1"));
  EXPECT_EQ(target(first).file_folder, library() / "Double" / "Disc 1");

  // A total above one, or a folder named like a disc, says the same.
  const auto total = identified(dir().path() / "Inbox" / "d.mp3", "r4", "C", "Box", "g3");
  ASSERT_TRUE(store().put_mutant_tag(total, "discnumber", "1"));
  ASSERT_TRUE(store().put_mutant_tag(total, "disctotal", "3"));
  EXPECT_EQ(target(total).file_folder, library() / "Box" / "Disc 1");
  const auto folder = identified(dir().path() / "Inbox" / "Live" / "CD1" / "e.mp3", "r5", "D", "Live", "g4");
  ASSERT_TRUE(store().put_mutant_tag(folder, "discnumber", "01"));
  EXPECT_EQ(target(folder).file_folder, library() / "Live" / "Disc 1");

  // No disc number at all: no disc folder.
  const auto none = identified(dir().path() / "Inbox" / "f.mp3", "r6", "B", "Double", "g2");
  EXPECT_EQ(target(none).file_folder, library() / "Double");
}

TEST(TempMarker, AnywhereInTheName) {
  EXPECT_TRUE(has_temp_marker("01 Song.flac.tolvar-tmp.1234"));
  EXPECT_TRUE(has_temp_marker(".tolvar-tmp."));
  EXPECT_FALSE(has_temp_marker("01 Song.tolvar-tmp"));
  EXPECT_FALSE(has_temp_marker("01 Song.flac.tolvar-part"));
}

TEST(StripContainerPrefix, SplitsAfterTheContainerFolder) {
  using Split = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(strip_container_prefix("/Users/u/Library/Containers/Data/Application/ABC-1/Documents/Music"),
            (Split{{"/Users/u/Library/Containers/Data/Application/ABC-1", "/Documents/Music"}}));
  EXPECT_EQ(strip_container_prefix("/x/Containers/Data/Application/ABC"),
            (Split{{"/x/Containers/Data/Application/ABC", ""}}));
  EXPECT_EQ(strip_container_prefix("/x/Containers/Data/Application/"), std::nullopt);
  EXPECT_EQ(strip_container_prefix("/x/Containers/Data/Application//y"), std::nullopt);
  EXPECT_EQ(strip_container_prefix("/home/u/Music"), std::nullopt);
}

TEST(AlnumOnly, KeepsLettersAndDigitsOfAnyScript) {
  EXPECT_EQ(alnum_only("Don't Stop (Me Now) #2!"), "DontStopMeNow2");
  EXPECT_EQ(alnum_only("Ærø · 東京 ½ Ⅻ"), "Ærø東京½Ⅻ");
  EXPECT_EQ(alnum_only(" \t-_.,"), "");
}

TEST(FreePath, CountsFromTwoPastTakenNames) {
  testing::TempDir dir;
  const fs::path taken = dir.path() / "01 Song.lrc";
  std::ofstream(taken) << "x";
  EXPECT_EQ(free_path(taken), dir.path() / "01 Song (2).lrc");
  std::ofstream(dir.path() / "01 Song (2).lrc") << "x";
  fs::create_directory(dir.path() / "01 Song (3).lrc");  // a folder takes a name too
  EXPECT_EQ(free_path(taken), dir.path() / "01 Song (4).lrc");
  EXPECT_EQ(free_path(dir.path() / "notes"), dir.path() / "notes (2)");
}

}  // namespace
}  // namespace tolvar::meta::organize

#include "meta/organize/name_writer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/folders/folder_state.h"
#include "core/testing/temp_dir.h"
#include "meta/tags/file_tags.h"
#include "meta/tags/write_verify.h"
#include "meta/testing/audio_fixtures.h"

namespace tolvar::meta::organize {
namespace {

namespace fs = std::filesystem;
using meta::testing::run;
using meta::testing::slurp;

class NameWriter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ::tolvar::testing::TempDir();
    const fs::path d = dir_->path();
    const std::string wav = (d / "base.wav").string();
    auto at = [&](const char* name) { return (d / name).string(); };
    ok_ = run("sox -n -r 44100 -c 1 -b 16 " + wav + " synth 0.3 sine 440") &&
          run("lame --silent -b 32 --id3v2-only --tt 'Old' --ta 'Old Artist' --ty 2001 --tn 3/12 --tc keep " + wav +
              " " + at("v23.mp3")) &&
          run("ffmpeg -v error -y -i " + wav + " -id3v2_version 4 -metadata title=Old -metadata track=3/12 "
              "-metadata comment=keep -c:a libmp3lame " + at("v24.mp3")) &&
          run("flac --silent -T TITLE=Old -T TRACKNUMBER=3 -T TRACKTOTAL=12 -T YEAR=2001 -T COMMENT=keep " + wav +
              " -o " + at("f.flac")) &&
          run("ffmpeg -v error -y -i " + wav + " -c:a libvorbis -metadata title=Old -metadata comment=keep " +
              at("v.ogg")) &&
          run("opusenc --quiet --title Old --comment COMMENT=keep " + wav + " " + at("o.opus")) &&
          run("ffmpeg -v error -y -i " + wav + " -c:a aac -metadata title=Old -metadata track=3/12 "
              "-metadata comment=keep " + at("m.m4a")) &&
          run("ffmpeg -v error -y -i " + wav + " -metadata title=Old -metadata genre=Rock " + at("info.wav")) &&
          run("ffmpeg -v error -y -i " + wav + " -write_id3v2 1 -id3v2_version 3 -metadata title=Old "
              "-metadata comment=keep " + at("a.aiff")) &&
          run("speexenc --quiet --title Old " + wav + " " + at("s.spx"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(ok_) << "making the fixtures failed"; }
  ~NameWriter() override { core::folders::detail::reset_folder_state_for_tests(); }

  fs::path copy_of(const std::string& name) {
    const fs::path p = own_.path() / name;
    fs::copy_file(dir_->path() / name, p, fs::copy_options::overwrite_existing);
    return p;
  }

  static inline ::tolvar::testing::TempDir* dir_ = nullptr;
  static inline bool ok_ = false;
  ::tolvar::testing::TempDir own_;
};

TEST_F(NameWriter, EachFieldReadsBackInEachFormat) {
  const std::vector<std::string> files{"v23.mp3", "v24.mp3", "f.flac", "v.ogg", "o.opus", "m.m4a", "info.wav", "a.aiff"};
  struct Field {
    NameField field;
    std::string value;
    std::string reads;  // by the file reader
  };
  const std::vector<Field> fields{{NameField::title, "New Title", "New Title"},
                                  {NameField::artist, "New Artist", "New Artist"},
                                  {NameField::album, "Ünïcode Album", "Ünïcode Album"},
                                  {NameField::album_artist, "Band", "Band"},
                                  {NameField::track_number, "7", "7"},
                                  {NameField::date, "2019", "2019"}};
  for (const auto& name : files) {
    for (const auto& f : fields) {
      SCOPED_TRACE(name + " " + std::string(name_in_messages(f.field)));
      const fs::path p = copy_of(name);
      auto r = write_names(p, {{f.field, f.value}});
      ASSERT_TRUE(r) << r.error().chain();
      const auto back = read_back_name(p, f.field);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->value_or("<none>").substr(0, f.reads.size()), f.reads);
      const auto record = tags::read_file_tags(p, false, false);
      if (f.field == NameField::title) {
        EXPECT_EQ(record.title, f.value);
      }
      if (f.field == NameField::track_number) {
        EXPECT_EQ(record.track, 7u);
      }
      // Everything else is still there.
      bool kept = false;
      for (const auto& [k, v] : record.pairs) kept = kept || v == "keep" || v == "Rock";
      EXPECT_TRUE(kept);
    }
  }
}

TEST_F(NameWriter, TrackTotalsDatesAndVersions) {
  {
    SCOPED_TRACE("a track number into 3/12 keeps the total");
    const fs::path p = copy_of("v23.mp3");
    ASSERT_TRUE(write_names(p, {{NameField::track_number, "7"}}));
    EXPECT_EQ(read_back_name(p, NameField::track_number).value(), "7/12");
    EXPECT_EQ(tags::peek_id3v2_version(p), std::optional<std::uint8_t>(3));
  }
  {
    SCOPED_TRACE("a track number with its own total is written as given");
    const fs::path p = copy_of("v24.mp3");
    ASSERT_TRUE(write_names(p, {{NameField::track_number, "7/10"}}));
    EXPECT_EQ(read_back_name(p, NameField::track_number).value(), "7/10");
    EXPECT_EQ(tags::peek_id3v2_version(p), std::optional<std::uint8_t>(4));
  }
  {
    SCOPED_TRACE("MP4 keeps its stored total; a track number that is no number is refused");
    const fs::path p = copy_of("m.m4a");
    const std::string bytes = slurp(p);
    auto r = write_names(p, {{NameField::track_number, "A7"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "track number");
    EXPECT_EQ(slurp(p), bytes);
    ASSERT_TRUE(write_names(p, {{NameField::track_number, "7"}}));
    const auto record = tags::read_file_tags(p, false, false);
    EXPECT_EQ(record.track, 7u);
  }
  {
    SCOPED_TRACE("FLAC with YEAR and no DATE: YEAR is replaced, no DATE added");
    const fs::path p = copy_of("f.flac");
    ASSERT_TRUE(write_names(p, {{NameField::date, "2019-05-01"}}));
    EXPECT_EQ(read_back_name(p, NameField::date).value(), "2019-05-01");
    const fs::path listed = own_.path() / "comments.txt";
    ASSERT_TRUE(run("metaflac --export-tags-to=" + listed.string() + " " + p.string()));
    const std::string comments = slurp(listed);
    EXPECT_NE(comments.find("YEAR=2019-05-01\n"), std::string::npos) << comments;
    EXPECT_EQ(comments.find("DATE="), std::string::npos) << comments;
    EXPECT_EQ(comments.find("2001"), std::string::npos) << comments;
  }
  {
    SCOPED_TRACE("two genres");
    const fs::path p = copy_of("f.flac");
    ASSERT_TRUE(write_names(p, {{NameField::genre, std::string("Rock\0Jazz", 9)}}));
    int genres = 0;
    for (const auto& [k, v] : tags::read_file_tags(p, false, true).pairs) genres += k == "genre" ? 1 : 0;
    EXPECT_EQ(genres, 2);
  }
}

TEST_F(NameWriter, RefusalsLeaveTheFileAsItWas) {
  struct Case {
    std::string file;
    std::vector<NameChange> changes;
    std::string error;  // "{}" is the path
  };
  const std::vector<Case> cases = {
      {"s.spx", {{NameField::title, "T"}}, "{}: writing names into Ogg files keeping their other tags isn't supported"},
      {"info.wav", {{NameField::genre, std::string("Pop\0Jazz", 8)}},
       "{}: the file's own genre is kept: a WAV's INFO genre holds one value, not \"Pop + Jazz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path p = copy_of(c.file);
    const std::string bytes = slurp(p);
    auto r = write_names(p, c.changes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), fmt::format(fmt::runtime(c.error), p.string()));
    EXPECT_EQ(slurp(p), bytes);
  }
  // An empty list still asks the guard.
  const fs::path p = copy_of("f.flac");
  core::folders::set_hands_off(true, own_.path() / "data");
  auto r = write_names(p, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(std::errc::permission_denied));
  EXPECT_FALSE(remove_names(p, {}));
}

TEST_F(NameWriter, RemovingNames) {
  for (const std::string name : {"v23.mp3", "f.flac", "m.m4a", "info.wav", "a.aiff", "o.opus"}) {
    SCOPED_TRACE(name);
    const fs::path p = copy_of(name);
    auto r = remove_names(p, {NameField::title});
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(read_back_name(p, NameField::title).value(), std::nullopt);
  }
  const fs::path p = copy_of("f.flac");
  ASSERT_TRUE(remove_names(p, {NameField::date}));
  EXPECT_EQ(read_back_name(p, NameField::date).value(), std::nullopt);
  const fs::path s = copy_of("s.spx");
  auto r = remove_names(s, {NameField::title});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            fmt::format("{}: removing names from Ogg files keeping their other tags isn't supported", s.string()));
}

TEST_F(NameWriter, NameChangesListWhatDiffers) {
  const fs::path p = copy_of("f.flac");
  ASSERT_TRUE(write_names(p, {{NameField::title, " Song "}, {NameField::artist, "Band"}}));
  core::store::TrackIdentity id;
  id.title = "Song";
  id.artist = "Other";
  id.track_no = 3;
  const std::vector<NameField> all{NameField::title, NameField::artist, NameField::album, NameField::album_artist,
                                   NameField::track_number};
  EXPECT_EQ(name_changes(p, id, all), (std::vector<NameChange>{{NameField::artist, "Other"}}));
  id.track_no = 4;
  id.album_artist = "AA";
  EXPECT_EQ(name_changes(p, id, all), (std::vector<NameChange>{{NameField::artist, "Other"},
                                                               {NameField::album_artist, "AA"},
                                                               {NameField::track_number, "4"}}));
  EXPECT_EQ(name_changes(p, id, {NameField::title}), std::vector<NameChange>{});
  id.track_no = 0;
  ASSERT_TRUE(sync_names(p, id));
  EXPECT_EQ(name_changes(p, id, all), std::vector<NameChange>{});
  EXPECT_EQ(read_back_name(p, NameField::track_number).value(), "3");

  struct Number {
    std::string text;
    std::optional<std::int64_t> n;
  };
  for (const auto& c : std::vector<Number>{{"3/12", 3}, {" +7 ", 7}, {"-2", -2}, {"", {}}, {"+", {}}, {"A7", {}},
                                           {"99999999999999999999", {}}}) {
    EXPECT_EQ(track_number_of(c.text), c.n) << c.text;
  }
}

}  // namespace
}  // namespace tolvar::meta::organize

#include "meta/organize/play_counts.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "meta/tags/id3_bytes.h"
#include "meta/tags/write_verify.h"
#include "meta/testing/audio_fixtures.h"

namespace tolvar::meta::organize {
namespace {

namespace fs = std::filesystem;
using meta::testing::run;
using meta::testing::slurp;

class PlayCounts : public ::tolvar::testing::StoreTest {
 protected:
  PlayCounts() {
    const std::string wav = (dir().path() / "b.wav").string();
    ok_ = run("sox -n -r 44100 -c 1 -b 16 " + wav + " synth 0.5 sine 440") &&
          run("lame --silent -b 32 --id3v2-only --tt Song --tc keep " + wav + " " + at("v23.mp3")) &&
          run("flac --silent -T TITLE=Song -T COMMENT=keep -T PLAYCOUNT=abc " + wav + " -o " + at("f.flac")) &&
          run("opusenc --quiet --title Song " + wav + " " + at("o.opus")) &&
          run("ffmpeg -v error -y -i " + wav + " -c:a aac -metadata title=Song " + at("m.m4a"));
  }
  ~PlayCounts() override { core::folders::detail::reset_folder_state_for_tests(); }
  std::string at(const std::string& name) const { return (dir().path() / name).string(); }
  std::int64_t row(const std::string& name, std::int64_t want) {
    const auto id = add_track(at(name), "tagged");
    EXPECT_TRUE(store().db().execute_batch(kPlaycountTable));
    EXPECT_TRUE(store().db().execute("INSERT INTO playcount_file (track_id, want) VALUES (?1, ?2)", id, want));
    return id;
  }
  bool ok_ = false;
};

TEST(PlayCountBytes, BigEndianAtLeastFour) {
  EXPECT_EQ(pcnt_bytes(300), std::string("\0\0\x01\x2C", 4));
  EXPECT_EQ(pcnt_bytes(std::uint64_t{1} << 32), std::string("\x01\0\0\0\0", 5));
  EXPECT_EQ(pcnt_bytes(0), std::string(4, '\0'));
  EXPECT_EQ(pcnt_bytes(~std::uint64_t{0}), std::string(8, '\xFF'));
  for (const auto& [text, n] : std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
           {"+42", 42}, {" 42", {}}, {"", {}}, {"abc", {}}, {"18446744073709551616", {}}}) {
    EXPECT_EQ(parse_count(text), n) << text;
  }
}

TEST_F(PlayCounts, EachFormatGetsItsCounterOnce) {
  ASSERT_TRUE(ok_);
  const auto mp3 = row("v23.mp3", 300);
  const auto flac = row("f.flac", 5);
  const auto opus = row("o.opus", 7);
  const auto m4a = row("m4a.m4a", 2);  // no such file: it fails and waits a day
  const auto mp4 = row("m.m4a", 9);
  const std::string mp4_bytes = slurp(at("m.m4a"));
  const std::int64_t t = 1'000'000;

  auto pass = write_play_counts(store(), t, 25);
  ASSERT_TRUE(pass) << pass.error().chain();
  EXPECT_EQ(std::get<PassCounts>(*pass), (PassCounts{3, 1, 1}));
  EXPECT_EQ(read_play_count(at("v23.mp3")).value(), 300u);
  EXPECT_EQ(read_play_count(at("f.flac")).value(), 5u);
  EXPECT_EQ(read_play_count(at("o.opus")).value(), 7u);
  EXPECT_EQ(slurp(at("m.m4a")), mp4_bytes);
  EXPECT_EQ(tags::peek_id3v2_version(at("v23.mp3")), std::optional<std::uint8_t>(3));
  // The frame holds exactly the counter bytes.
  const std::string tag = tags::sniff_id3(at("v23.mp3")).value_or("");
  const auto frame = tag.find("PCNT");
  ASSERT_NE(frame, std::string::npos);
  const auto size = tags::big_endian_at(tag, frame + 4);  // a version 2.3 frame size
  EXPECT_EQ(tag.substr(frame + 10, size), std::string("\0\0\x01\x2C", 4));
  EXPECT_EQ(count("SELECT written FROM playcount_file WHERE track_id = " + std::to_string(mp4)), 9);
  EXPECT_EQ(count("SELECT written IS NULL FROM playcount_file WHERE track_id = " + std::to_string(m4a)), 1);
  // The track follows its rewritten file's size.
  EXPECT_EQ(count("SELECT size FROM tracks WHERE id = " + std::to_string(flac)),
            static_cast<std::int64_t>(fs::file_size(at("f.flac"))));

  // A higher want waits for a day after the last write.
  ASSERT_TRUE(store().db().execute("UPDATE playcount_file SET want = 301 WHERE track_id = ?1", mp3));
  EXPECT_EQ(std::get<PassCounts>(write_play_counts(store(), t + 100, 25).value()), (PassCounts{}));
  EXPECT_EQ(std::get<PassCounts>(write_play_counts(store(), t + 86400, 25).value()), (PassCounts{1, 0, 1}));
  EXPECT_EQ(read_play_count(at("v23.mp3")).value(), 301u);
  // A file holding more is settled without a write.
  ASSERT_TRUE(store().db().execute("UPDATE playcount_file SET want = 6, written = NULL WHERE track_id = ?1", opus));
  ASSERT_TRUE(store().db().execute("UPDATE playcount_file SET want = 5, written = 4 WHERE track_id = ?1", flac));
  ASSERT_TRUE(write_play_count(at("f.flac"), 500));
  const auto bytes = slurp(at("f.flac"));
  EXPECT_EQ(std::get<PassCounts>(write_play_counts(store(), t + 3 * 86400, 25).value()), (PassCounts{0, 2, 1}));
  EXPECT_EQ(slurp(at("f.flac")), bytes);

  // Writing into files switched off: nothing is read or touched.
  core::folders::set_write_into_files(false);
  EXPECT_TRUE(std::holds_alternative<SwitchedOff>(write_play_counts(store(), t + 9 * 86400, 25).value()));
}

TEST_F(PlayCounts, AWriteThatDropsATagIsRefused) {
  ASSERT_TRUE(ok_);
  const auto before = play_count_snapshot(at("f.flac")).value();
  // A copy that lost its comment on the way.
  const fs::path copy = dir().path() / "copy.flac";
  fs::copy_file(at("f.flac"), copy);
  ASSERT_TRUE(run("metaflac --remove-tag=COMMENT --remove-tag=PLAYCOUNT --set-tag=PLAYCOUNT=5 " + copy.string()));
  auto r = verify_play_count(before, copy, at("f.flac"), 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), fmt::format("{}: tag text changed while writing the play count (first lost "
                                           "Some(\"VORBISCOMMENTS/COMMENT=keep\"))",
                                           at("f.flac")));
  fs::copy_file(at("f.flac"), copy, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(run("metaflac --remove-tag=PLAYCOUNT --set-tag=PLAYCOUNT=4 " + copy.string()));
  r = verify_play_count(before, copy, at("f.flac"), 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), fmt::format("{}: play count didn't read back", at("f.flac")));
}

TEST_F(PlayCounts, LastfmCountOfTheUser) {
  const auto id = add_track("x");
  EXPECT_EQ(lastfm_user_playcount(store(), id).value(), std::nullopt);
  ASSERT_TRUE(store().db().execute("INSERT INTO track_field (track_id, source, level, field, value) VALUES (?1, "
                                   "'Last.fm', 'user', 'lastfm_userplaycount', '+42')",
                                   id));
  EXPECT_EQ(lastfm_user_playcount(store(), id).value(), std::optional<std::uint64_t>(42));
}

}  // namespace
}  // namespace tolvar::meta::organize

#include "meta/todo/file_tag_capture.h"

#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "core/testing/store_fixture.h"
#include "meta/testing/audio_fixtures.h"

namespace tolvar::meta::todo {
namespace {

using meta::testing::run;

class FileTagCaptureTest : public tolvar::testing::StoreTest {
 protected:
  std::filesystem::path flac(const std::string& name, const std::string& title) {
    const auto path = dir().path() / name;
    EXPECT_TRUE(run(fmt::format("sox -n -r 8000 -c 1 '{}' trim 0 0.5", path.string())));
    if (!title.empty()) retitle(path, title);
    return path;
  }
  void retitle(const std::filesystem::path& path, const std::string& title) {
    EXPECT_TRUE(run(fmt::format("metaflac --remove-tag=TITLE --set-tag=TITLE='{}' --set-tag=ARTIST=Ann '{}'", title,
                                path.string())));
  }
  std::filesystem::path mp3(const std::string& name) {
    const auto wav = dir().path() / (name + ".wav");
    const auto path = dir().path() / name;
    EXPECT_TRUE(run(fmt::format("sox -n -r 8000 -c 1 '{}' trim 0 0.5", wav.string())));
    EXPECT_TRUE(run(fmt::format("lame --quiet --tt 'Old Song' '{}' '{}'", wav.string(), path.string())));
    return path;
  }
  std::map<std::string, std::string> noted(std::int64_t id) {
    std::map<std::string, std::string> out;
    const auto tags = store().mutant_tags(id);
    EXPECT_TRUE(tags);
    if (tags) out.insert(tags->begin(), tags->end());
    return out;
  }
  std::string captured(std::int64_t id, const std::string& key) {
    return text(fmt::format("SELECT value FROM mutant_capture WHERE track_id = {} AND key = '{}'", id, key));
  }
};

TEST_F(FileTagCaptureTest, AFileChangedOutsideIsNotedUnlessTheValueWasEditedHere) {
  struct Case {
    const char* name;
    bool edited_here;
    const char* noted_after;
    const char* captured_after;
  };
  const std::vector<Case> cases = {
      {"file changed, noted value untouched", false, "Second", "Second"},
      {"file changed, noted value edited here", true, "Mine", "First"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = flac(fmt::format("song{}.flac", ++n), "First");
    const auto id = add_track(path.string(), "embedded");
    ASSERT_TRUE(capture_file_tags(store(), id, path));
    EXPECT_EQ(noted(id)["title"], "First");
    EXPECT_EQ(noted(id)["artist"], "Ann");
    EXPECT_EQ(captured(id, "\x01reader"), "3");
    if (c.edited_here) {
      ASSERT_TRUE(store().put_mutant_tag(id, "title", "Mine"));
    }
    retitle(path, "Second");

    auto changed = capture_file_tags(store(), id, path);
    ASSERT_TRUE(changed) << changed.error().chain();
    EXPECT_EQ(*changed, c.edited_here ? 0 : 1);
    EXPECT_EQ(noted(id)["title"], c.noted_after);
    EXPECT_EQ(captured(id, "title"), c.captured_after);
  }
}

TEST_F(FileTagCaptureTest, CatchingUpTakesUncapturedSongsAndOutdatedMp3sOnly) {
  const auto untagged = dir().path() / "empty.flac";
  meta::testing::spit(untagged, "");
  const auto gone = dir().path() / "gone.flac";
  const auto old_mp3 = mp3("old.mp3");
  const auto old_flac = flac("old.flac", "Old Flac");
  const auto a = add_track(untagged.string(), "identified");
  const auto b = add_track(gone.string(), "identified");
  const auto c = add_track(old_mp3.string(), "identified");
  const auto d = add_track(old_flac.string(), "identified");
  const auto remote = add_track("remote:x", "remote");
  // Captured before the reader mark existed.
  ASSERT_TRUE(capture_file_tags(store(), c, old_mp3));
  ASSERT_TRUE(capture_file_tags(store(), d, old_flac));
  ASSERT_TRUE(store().db().execute("DELETE FROM mutant_capture WHERE key = ?1", std::string(kReaderMarkKey)));
  ASSERT_TRUE(store().db().execute("DELETE FROM mutant_tag WHERE track_id = ?1", c));

  ASSERT_TRUE(capture_all_missing(store()));
  // An existing file without tags counts as captured; a gone file gets the
  // reader mark only.
  EXPECT_EQ(captured(a, ""), "");
  EXPECT_EQ(captured(a, "\x01reader"), "3");
  EXPECT_EQ(captured(b, ""), "NULL");
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM mutant_capture WHERE track_id = {}", remote)), 0);
  EXPECT_TRUE(noted(c).empty());

  ASSERT_TRUE(recapture_outdated(store(), 2000));
  EXPECT_EQ(noted(c)["title"], "Old Song");
  EXPECT_EQ(captured(c, "\x01reader"), "3");
  EXPECT_EQ(captured(d, "\x01reader"), "NULL");

  // A song with noted values is left alone in a list, even when its file changed.
  retitle(old_flac, "Changed");
  const std::vector<std::int64_t> ids{d};
  EXPECT_EQ(capture_track_file_tags(store(), ids).value(), 0);
  EXPECT_EQ(noted(d)["title"], "Old Flac");
}

TEST_F(FileTagCaptureTest, NewSongsAreCaptured) {
  const auto song = flac("new.flac", "Fresh");
  const auto id = add_track(song.string(), "new");
  const auto other = add_track((dir().path() / "later.flac").string(), "identified");
  const auto changed = capture_new_file_tags(store());
  ASSERT_TRUE(changed) << changed.error().chain();
  EXPECT_EQ(*changed, static_cast<std::int64_t>(noted(id).size()));
  EXPECT_EQ(noted(id)["title"], "Fresh");
  EXPECT_EQ(noted(id)["artist"], "Ann");
  EXPECT_TRUE(noted(other).empty());
}

}  // namespace
}  // namespace tolvar::meta::todo

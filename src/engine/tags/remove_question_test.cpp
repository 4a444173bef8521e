#include "engine/tags/remove_question.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "engine/engine_test_support.h"
#include "engine/tags/album_rating.h"

namespace tolvar::engine::tags {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

class RemoveQuestionTest : public EngineFixture {
 protected:
  RemoveQuestionTest() {
    auto opened = core::store::Store::open(storage_.db);
    EXPECT_TRUE(opened) << opened.error().chain();
    store_.emplace(std::move(*opened));
    ::setenv("TOLVAR_DB", storage_.db.c_str(), 1);
  }
  ~RemoveQuestionTest() override {
    set_remove_prompt(std::nullopt);
    ::unsetenv("TOLVAR_DB");
  }

  // A song whose file holds `bytes` bytes, or none when `bytes` is negative.
  std::int64_t song(const std::string& folder, const std::string& name, int bytes, const char* status = "done",
                    const std::string& album = "Blue") {
    const auto path = dir_ / folder / name;
    fs::create_directories(path.parent_path());
    if (bytes >= 0) std::ofstream(path) << std::string(static_cast<std::size_t>(bytes), 'x');
    EXPECT_TRUE(store_->db().execute(
        "INSERT INTO tracks (path, size, mtime, status, title, artist, album) VALUES (?1, 1, 1, ?2, 'T', 'Ana', ?3)",
        path.string(), status, album));
    return store_->db().last_insert_rowid();
  }

  std::optional<core::store::Store> store_;
};

TEST_F(RemoveQuestionTest, CountsSizesFoldersAndTheBin) {
  core::folders::set_write_into_files(true);
  const auto a = song("A", "1.flac", 1'500'000);
  const auto b = song("A", "2.flac", -1);
  const auto c = song("B", "3.flac", 600'000);
  const auto far = song("C", "4.flac", -1, "remote");

  const auto q = build_remove_question({a, b, a, c, far, 9999}, "Blue \u00B7 Ana").value();
  EXPECT_EQ(q.what, "Blue \u00B7 Ana");
  EXPECT_EQ(q.name, "Blue");
  EXPECT_EQ(q.summary, "3 tracks \u00B7 2 MB");
  EXPECT_EQ(q.place, fmt::format("in 2 folders: {}, \u2026", (dir_ / "A").string()));
  EXPECT_EQ(q.note, "1 file is already gone from disk. 1 more track is only on your other devices and stay there.");
  EXPECT_TRUE(q.can_trash);
  EXPECT_FALSE(q.nothing);
  EXPECT_EQ(q.ids, (std::vector<std::int64_t>{a, b, c}));
  // It is the pending removal now.
  const auto pending = take_pending_removal();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->track_ids, q.ids);
  EXPECT_EQ(pending->label, "Blue \u00B7 Ana");

  // Only elsewhere, all files gone, Hands-off and Write into files.
  struct Case {
    std::vector<std::int64_t> ids;
    bool write, hands_off;
    std::string summary, place, note, trash_off;
    bool can_trash, nothing;
  };
  const auto gone1 = song("D", "5.flac", -1), gone2 = song("D", "6.flac", -1);
  const std::string d = fmt::format("in {}", (dir_ / "D").string());
  const std::vector<Case> cases = {
      {{far}, true, false, "Nothing to remove here: these tracks are only on your other devices.", "",
       "1 more track is only on your other devices and stay there.", "None of these files are on this PC.", false, true},
      {{gone1, gone2}, true, false, "2 tracks", d, "", "None of these files are on this PC.", false, false},
      {{a}, true, true, "1 track \u00B7 2 MB", fmt::format("in {}", (dir_ / "A").string()), "",
       "Tolvar isn't changing music files on this device right now, so it can't move this one.", false, false},
      {{a}, false, false, "1 track \u00B7 2 MB", fmt::format("in {}", (dir_ / "A").string()), "", kWriteFilesOff,
       false, false},
  };
  for (const auto& c : cases) {
    core::folders::set_write_into_files(c.write);
    core::folders::set_hands_off(c.hands_off, dir_.path());
    const auto got = build_remove_question(c.ids, "Label").value();
    EXPECT_EQ(got.summary, c.summary);
    EXPECT_EQ(got.place, c.place);
    EXPECT_EQ(got.note, c.note);
    EXPECT_EQ(got.trash_off, c.trash_off);
    EXPECT_EQ(got.can_trash, c.can_trash);
    EXPECT_EQ(got.nothing, c.nothing);
    EXPECT_EQ(got.name, "Label");
  }
  core::folders::set_hands_off(false, dir_.path());

  // The note takes the bin back only where it was offered.
  RemoveQuestion offered;
  offered.can_trash = true;
  offered.trash_off = "x";
  EXPECT_EQ(remove_prompt_note(offered, true), offered);
  EXPECT_FALSE(remove_prompt_note(offered, false).can_trash);
  EXPECT_EQ(remove_prompt_note(offered, false).trash_off, kWriteFilesOff);
}

TEST_F(RemoveQuestionTest, WithoutALibraryTheQuestionFailsAndThePendingOneStays) {
  set_remove_prompt(library::RemovalRequest{{1}, {}, "kept"});
  ::setenv("TOLVAR_DB", (dir_ / "nowhere" / "library.db").c_str(), 1);
  EXPECT_EQ(build_remove_question({1}, "x").error().text(), "the library store isn't open");
  ASSERT_TRUE(take_pending_removal(std::vector<std::int64_t>{1}));
  EXPECT_FALSE(take_pending_removal());
}

TEST_F(RemoveQuestionTest, AnAlbumsRatingFromOneOfItsSongs) {
  const auto a = song("A", "1.flac", 1);
  const auto b = song("A", "2.flac", 1);
  ASSERT_TRUE(store_->set_track_rating(a, 6));
  ASSERT_TRUE(store_->set_track_rating(b, 9));
  EXPECT_EQ(album_rating_of_track(std::nullopt), AlbumRatingView{});
  EXPECT_EQ(album_rating_of_track(9999), AlbumRatingView{});
  const auto rating = album_rating_of_track(b);
  EXPECT_FALSE(rating.key.empty());
  EXPECT_EQ(rating.half, 8);
  EXPECT_EQ(rating.note, "auto: 3.8 from 2 tracks");
  ASSERT_TRUE(set_album_rating_request(rating.key, 3));
  EXPECT_EQ(album_rating_of_track(a).note, "yours \u00B7 auto: 3.8 from 2 tracks");
}

}  // namespace
}  // namespace tolvar::engine::tags

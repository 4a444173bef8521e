#include "base/testing/files.h"
#include "meta/organize/move_journal.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "core/folders/folder_state.h"
#include "core/folders/guarded_ops.h"
#include "core/folders/write_guard.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/temp_dir.h"
#include "meta/organize/file_moves.h"
#include "meta/organize/other_file_system_for_tests.h"

namespace tolvar::meta::organize {
namespace {

using ::tolvar::test_support::names_in;
using ::tolvar::test_support::read_file;
using ::tolvar::test_support::write_file;

namespace fs = std::filesystem;
namespace folders = core::folders;
using core::store::Store;

// Removal of one path fails for as long as it is set; with `vanish` the
// file disappears anyway, as when another program removes it meanwhile.
struct BusyFile {
  fs::path path;
  bool vanish = false;
  int attempts = 0;
};

class BusyHook final : public folders::FileOpsHook {
 public:
  explicit BusyHook(BusyFile* b) : b_(b) {}
  std::optional<base::Result<void>> remove_file(const fs::path& p) override {
    if (p != b_->path) return std::nullopt;
    ++b_->attempts;
    if (b_->vanish) fs::remove(p);
    return base::fail(std::errc::device_or_resource_busy, "Device or resource busy");
  }

 private:
  BusyFile* b_;
};

class Journal : public testing::StoreTest {
 protected:
  Journal() { folders::set_protected_folders({}); }
  ~Journal() override {
    folders::detail::reset_folder_state_for_tests();
    folders::detail::remove_file_ops_hook_for_tests();
  }

  fs::path inbox() const { return dir().path() / "Inbox"; }
  fs::path library() const { return dir().path() / "Library"; }

  std::int64_t track_at(const fs::path& p) { return add_track(p.string(), "tagged"); }
  std::string path_of(std::int64_t id) { return store().track_path(id).value_or("?"); }
  std::int64_t open_rows() { return count("SELECT count(*) FROM file_ops"); }
  void busy_hook() { ASSERT_TRUE(folders::install_file_ops_hook(std::make_unique<BusyHook>(&busy_))); }

  std::vector<std::chrono::milliseconds> waits_;
  RetryWait record_waits = [this](std::chrono::milliseconds ms) { waits_.push_back(ms); };
  BusyFile busy_;
};

TEST_F(Journal, MoveRecordsTheNewPlaceAndBringsCompanionsAndSideFiles) {
  const fs::path src = inbox() / "Artist" / "Album" / "Track.mp3";
  const fs::path dest = library() / "Album" / "01 Title.mp3";
  write_file(src, "song bytes");
  write_file(src.parent_path() / "track.LRC", "lyrics");
  write_file(src.parent_path() / "cover.jpg", "jpg");
  const auto id = track_at(src);

  auto carried = move_track_file(store(), id, src, dest, inbox());
  ASSERT_TRUE(carried) << carried.error().chain();
  EXPECT_EQ(*carried, (std::vector<fs::path>{library() / "Album" / "01 Title.LRC"}));
  EXPECT_EQ(path_of(id), dest.string());
  const auto st = file_stat(dest).value();
  EXPECT_EQ(st.size, 10u);
  EXPECT_EQ(count("SELECT size FROM tracks WHERE id = " + std::to_string(id)), 10);
  EXPECT_EQ(count("SELECT mtime FROM tracks WHERE id = " + std::to_string(id)), st.mtime);
  EXPECT_EQ(open_rows(), 0);
  EXPECT_EQ(names_in(dest.parent_path()), (std::set<std::string>{"01 Title.mp3", "01 Title.LRC", "cover.jpg"}));
  EXPECT_FALSE(fs::exists(inbox() / "Artist"));
  EXPECT_TRUE(fs::exists(inbox()));
}

TEST_F(Journal, MoveRefusalsTouchNothing) {
  const fs::path src = inbox() / "a.mp3";
  write_file(src, "song");
  write_file(library() / "taken.mp3", "other");
  const auto id = track_at(src);
  struct Case {
    fs::path source, destination, allowed;
    std::string error;
  };
  const std::vector<Case> cases = {
      {src, library() / "x.mp3", library(),
       fmt::format("{} is not under {}", src.string(), library().string())},
      {src, library() / "taken.mp3", inbox(), fmt::format("{} is already there", (library() / "taken.mp3").string())},
      {src, "no-folder.mp3", inbox(), "no folder"},
  };
  for (const auto& c : cases) {
    auto r = move_track_file(store(), id, c.source, c.destination, c.allowed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), c.error);
  }
  // The guard refuses the folder.
  folders::set_hands_off(true, dir().path() / "data");
  auto r = move_track_file(store(), id, src, library() / "New" / "a.mp3", inbox());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), fmt::format("create {}", (library() / "New").string()));
  EXPECT_TRUE(r.error().is(std::errc::permission_denied));

  EXPECT_EQ(read_file(src), "song");
  EXPECT_EQ(read_file(library() / "taken.mp3"), "other");
  EXPECT_EQ(path_of(id), src.string());
  EXPECT_EQ(open_rows(), 0);
}

TEST_F(Journal, AMoveTheLibraryCantRecordGoesBack) {
  const fs::path src = inbox() / "a.mp3";
  const fs::path dest = library() / "b.mp3";
  write_file(src, "song");
  write_file(inbox() / "a.lrc", "lyrics");
  const auto id = track_at(src);
  track_at(dest);  // another track holds the path, though its file is gone
  fs::create_directories(library());

  auto r = move_track_file(store(), id, src, dest, inbox());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "update store path");
  EXPECT_EQ(read_file(src), "song");
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_EQ(path_of(id), src.string());
  EXPECT_EQ(open_rows(), 0);
  EXPECT_TRUE(fs::exists(inbox() / "a.lrc"));  // companions stay with the song
}

TEST_F(Journal, RemovalRetriesThenGivesUp) {
  busy_hook();
  const fs::path f = dir().path() / "held.mp3";
  write_file(f, "x");
  busy_.path = f;
  EXPECT_FALSE(remove_file_retrying(f, record_waits));
  EXPECT_EQ(busy_.attempts, 5);
  using std::chrono::milliseconds;
  EXPECT_EQ(waits_, (std::vector<milliseconds>{milliseconds(50), milliseconds(100), milliseconds(200), milliseconds(400)}));
  EXPECT_TRUE(fs::exists(f));

  // Gone meanwhile counts as removed.
  busy_.vanish = true;
  busy_.attempts = 0;
  EXPECT_TRUE(remove_file_retrying(f, record_waits));
  EXPECT_EQ(busy_.attempts, 1);
  EXPECT_TRUE(remove_file_retrying(dir().path() / "never-there.mp3", record_waits));
}

TEST_F(Journal, AStagedCopyWhoseSourceIsHeldIsFinishedByTheReplay) {
  busy_hook();
  const fs::path src = inbox() / "a.mp3";
  const fs::path dest = library() / "A" / "01 a.mp3";
  write_file(src, "original");
  write_file(dest, "tagged copy");
  const auto id = track_at(src);
  // What the staging leaves: the copy in place, the track pointing at it, the row open.
  const auto row = store().begin_file_op(id, src.string(), dest.string()).value();
  ASSERT_TRUE(store().set_path(id, dest.string(), 11, 1));

  busy_.path = src;
  EXPECT_FALSE(close_move(store(), row, src, record_waits));
  EXPECT_EQ(busy_.attempts, 5);
  EXPECT_EQ(open_rows(), 1);
  EXPECT_TRUE(fs::exists(src));

  busy_.path.clear();
  EXPECT_EQ(replay_moves(store(), record_waits).value(), 1u);
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(read_file(dest), "tagged copy");
  EXPECT_EQ(open_rows(), 0);

  const auto row2 = store().begin_file_op(id, dest.string(), src.string()).value();
  write_file(src, "x");
  EXPECT_TRUE(close_move(store(), row2, src, record_waits));
  EXPECT_EQ(open_rows(), 0);
}

// One journal row of an interrupted move: which files are there, where the
// track points, and what the replay must leave.
struct ReplayCase {
  std::string name;
  bool src_file, dest_file;
  enum Points { at_src, at_dest, at_both, elsewhere, no_track } points;
  bool dest_owned = false, src_owned = false;
  // Afterwards:
  bool src_left, dest_left;
  enum Track { still_src, now_dest, still_dest, now_src, unchanged } track;
  bool row_closed = true;
};

TEST_F(Journal, ReplayFinishesOrRollsBackEachRow) {
  using R = ReplayCase;
  const std::vector<ReplayCase> cases = {
      {"killed before the file left", true, false, R::at_src, false, false, true, false, R::still_src},
      {"copied, source not yet removed", true, true, R::at_src, false, false, true, false, R::still_src},
      {"copied, but the copy's path is a track's", true, true, R::at_src, true, false, true, true, R::still_src},
      {"moved, not yet recorded", false, true, R::at_src, false, false, false, true, R::now_dest},
      {"both gone", false, false, R::at_src, false, false, false, false, R::still_src},
      {"complete", false, true, R::at_dest, false, false, false, true, R::still_dest},
      {"recorded, source not yet removed", true, true, R::at_dest, false, false, false, true, R::still_dest},
      {"recorded, but the source's path is a track's", true, true, R::at_dest, false, true, true, true,
       R::still_dest},
      {"recorded, the destination lost", true, false, R::at_dest, false, false, true, false, R::now_src},
      {"a move onto itself", true, true, R::at_both, false, false, true, true, R::unchanged},
      {"the track moved on", true, true, R::elsewhere, false, false, true, true, R::unchanged},
      {"the track was deleted", true, true, R::no_track, false, false, true, true, R::unchanged},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path src = inbox() / std::to_string(i) / "a.mp3";
    const fs::path dest = library() / std::to_string(i) / "01 a.mp3";
    fs::create_directories(src.parent_path());
    fs::create_directories(dest.parent_path());
    if (c.src_file) write_file(src, "song");
    if (c.dest_file) write_file(dest, "song");
    const std::string where = c.points == R::at_dest ? dest.string()
                              : c.points == R::elsewhere ? (library() / "elsewhere" / std::to_string(i)).string()
                                                         : src.string();
    const std::string other_dest = dest.string() + "#";
    const auto id = track_at(c.points == R::at_both ? fs::path(other_dest) : fs::path(where));
    if (c.dest_owned) track_at(dest);
    if (c.src_owned) track_at(src);
    const auto row = store().begin_file_op(id, c.points == R::at_both ? other_dest : src.string(),
                                           c.points == R::at_both ? other_dest : dest.string());
    ASSERT_TRUE(row);
    if (c.points == R::no_track) {
      ASSERT_TRUE(store().db().execute("DELETE FROM tracks WHERE id = ?1", id));
    }

    const auto closed = replay_moves(store(), record_waits);
    ASSERT_TRUE(closed) << closed.error().chain();
    EXPECT_EQ(*closed, c.row_closed ? 1u : 0u);
    EXPECT_EQ(open_rows(), c.row_closed ? 0 : 1);
    EXPECT_EQ(fs::exists(src), c.src_left);
    EXPECT_EQ(fs::exists(dest), c.dest_left);
    switch (c.track) {
      case R::still_src:
      case R::now_src:
        EXPECT_EQ(path_of(id), src.string());
        break;
      case R::now_dest:
      case R::still_dest:
        EXPECT_EQ(path_of(id), dest.string());
        break;
      case R::unchanged:
        if (c.points != R::no_track) {
          EXPECT_EQ(path_of(id), c.points == R::at_both ? other_dest : where);
        }
        break;
    }
    if (c.track == R::now_dest || c.track == R::now_src) {
      const auto st = file_stat(path_of(id)).value();
      EXPECT_EQ(count("SELECT size FROM tracks WHERE id = " + std::to_string(id)), static_cast<std::int64_t>(st.size));
      EXPECT_EQ(count("SELECT mtime FROM tracks WHERE id = " + std::to_string(id)), st.mtime);
    }
    ASSERT_TRUE(store().db().execute("DELETE FROM file_ops"));
  }
}

TEST_F(Journal, ReplayUnderTheGuard) {
  // Two rows: one needs a file removed, one only the library pointed on.
  const fs::path a = inbox() / "a.mp3";
  const fs::path a_copy = library() / "a.mp3";
  const fs::path b_copy = library() / "b.mp3";
  write_file(a, "song");
  write_file(a_copy, "song");
  write_file(b_copy, "song");
  const auto ta = track_at(a);
  const auto tb = track_at(inbox() / "b.mp3");
  ASSERT_TRUE(store().begin_file_op(ta, a.string(), a_copy.string()));
  ASSERT_TRUE(store().begin_file_op(tb, (inbox() / "b.mp3").string(), b_copy.string()));

  // Hands-off: the removal is refused and its row stays; the other closes.
  folders::set_hands_off(true, dir().path() / "data");
  EXPECT_EQ(replay_moves(store(), record_waits).value(), 1u);
  EXPECT_EQ(open_rows(), 1);
  EXPECT_TRUE(fs::exists(a_copy));
  EXPECT_EQ(path_of(tb), b_copy.string());

  // "Write into files" off doesn't stop a replay.
  folders::set_hands_off(false, dir().path() / "data");
  folders::set_write_into_files(false);
  EXPECT_EQ(replay_moves(store(), record_waits).value(), 1u);
  EXPECT_FALSE(fs::exists(a_copy));
  EXPECT_EQ(read_file(a), "song");
  EXPECT_EQ(open_rows(), 0);
  // The scope ended with the replay.
  EXPECT_TRUE(folders::write_refusal(a).has_value());
}

TEST_F(Journal, InboxMovesStayInTheInbox) {
  const LibraryFolders folders{inbox() / "Library", inbox()};  // the Library inside the Inbox
  const fs::path src = inbox() / "Old" / "Track.flac";
  write_file(src, "song");
  write_file(src.parent_path() / "Track.cue", "cue");
  const auto id = track_at(src);

  struct Case {
    fs::path source, destination;
    std::string error;
  };
  const std::vector<Case> refused = {
      {src, dir().path() / "Out" / "a.flac", "only moves inside the Inbox"},
      {dir().path() / "Out" / "a.flac", src, "only moves inside the Inbox"},
      {src, folders.library / "A" / "a.flac", "never into the Library"},
  };
  for (const auto& c : refused) {
    auto r = move_in_inbox(store(), id, c.source, c.destination, folders);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), c.error);
  }

  const fs::path dest = inbox() / "Fixed" / "01 Title.flac";
  auto carried = move_in_inbox(store(), id, src, dest, folders);
  ASSERT_TRUE(carried) << carried.error().chain();
  EXPECT_EQ(*carried, (std::vector<fs::path>{inbox() / "Fixed" / "01 Title.cue"}));
  EXPECT_EQ(path_of(id), dest.string());
  EXPECT_FALSE(fs::exists(inbox() / "Old"));
  EXPECT_EQ(open_rows(), 0);
}

// ---- a move killed between any two of its steps, then replayed

int g_kill_after = 0;
int g_steps_seen = 0;
void kill_at_step(detail::MoveStep) {
  if (++g_steps_seen == g_kill_after) ::raise(SIGKILL);
}

constexpr std::string_view kStepNames[] = {
    "journal_opened", "renamed",          "copy_begun",    "copy_synced",  "source_removed",
    "path_recorded",  "journal_closed",   "companions_carried", "tidied", "carry_renamed",
    "carry_copy_begun", "carry_placed", "carry_source_removed"};
std::vector<std::string> g_step_names;
void name_steps(detail::MoveStep s) { g_step_names.emplace_back(kStepNames[static_cast<int>(s)]); }

std::vector<fs::path> files_below(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(it->path());
  }
  return out;
}

class KilledMoves : public ::testing::Test {
 protected:
  KilledMoves() { folders::set_protected_folders({}); }
  ~KilledMoves() override { detail::set_move_step_hook(nullptr); }

  struct Layout {
    fs::path run, inbox, old_folder, src, new_folder, dest, db;
  };

  // A song with two companions and two other side files in the Inbox, and a
  // library holding its track.
  Layout lay_out(const std::string& name, const fs::path& library_root, std::int64_t& track) {
    Layout l;
    l.run = dir_ / name;
    l.inbox = l.run / "Inbox";
    l.old_folder = l.inbox / "Artist" / "Album";
    l.src = l.old_folder / "Track.mp3";
    l.new_folder = library_root / name / "Album";
    l.dest = l.new_folder / "01 Title.mp3";
    l.db = l.run / "library.db";
    write_file(l.src, song_);
    for (const auto& c : kCarried) write_file(l.old_folder / c.old_name, c.content);
    auto store = Store::open(l.db);
    EXPECT_TRUE(store) << store.error().chain();
    if (!store) return l;
    EXPECT_TRUE(store->db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, 1, 1, 'tagged')",
                                    l.src.string()));
    track = store->db().last_insert_rowid();
    return l;
  }

  // Runs the whole move once per step, killed after that step, and checks
  // what the next start's replay leaves. The names of the steps seen.
  std::vector<std::string> kill_at_every_step(const fs::path& library_root) {
    for (std::size_t i = 0; i < song_.size(); ++i) song_[i] = static_cast<char>(i * 31 % 253);

    // The steps of one whole move, named.
    std::int64_t named_track = 0;
    const Layout named = lay_out("names", library_root, named_track);
    std::vector<std::string> names;
    {
      auto store = Store::open(named.db);
      if (!store) return names;
      g_step_names.clear();
      detail::set_move_step_hook(name_steps);
      EXPECT_TRUE(move_track_file(*store, named_track, named.src, named.dest, named.inbox));
      detail::set_move_step_hook(nullptr);
      names = g_step_names;
    }

    for (int kill_after = 1;; ++kill_after) {
      const std::string step = kill_after <= static_cast<int>(names.size()) ? names[kill_after - 1] : "none";
      SCOPED_TRACE("killed after step " + std::to_string(kill_after) + " (" + step + ")");
      std::int64_t track = 0;
      const Layout l = lay_out("run" + std::to_string(kill_after), library_root, track);

      const pid_t child = ::fork();
      if (child == 0) {
        g_kill_after = kill_after;
        g_steps_seen = 0;
        detail::set_move_step_hook(kill_at_step);
        auto store = Store::open(l.db);
        if (!store) ::_exit(2);
        auto moved = move_track_file(*store, track, l.src, l.dest, l.inbox);
        ::_exit(moved ? 0 : 3);
      }
      int status = 0;
      EXPECT_EQ(::waitpid(child, &status, 0), child);
      const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "status " << status;

      // The next start.
      auto store = Store::open(l.db);
      EXPECT_TRUE(store);
      if (!store) return names;
      const auto replayed = replay_moves(*store, [](std::chrono::milliseconds) {});
      EXPECT_TRUE(replayed) << replayed.error().chain();
      EXPECT_EQ(store->file_ops().value_or(std::vector<core::store::FileOp>{{}}).size(), 0u);

      // Exactly one copy of the song, complete, and the track points at it.
      // A working copy is left only by a kill in the middle of carrying a
      // file; the song's own is cleared by the replay.
      std::vector<fs::path> copies;
      int working_copies = 0;
      for (const auto& root : {l.run, l.new_folder.parent_path()}) {
        for (const auto& f : files_below(root)) {
          if (f.filename().string().find(".tolvar-tmp.") != std::string::npos) {
            ++working_copies;
            continue;
          }
          if (f.extension() == ".mp3") copies.push_back(f);
        }
      }
      EXPECT_EQ(working_copies, step == "carry_copy_begun" ? 1 : 0);
      EXPECT_EQ(copies.size(), 1u);
      if (copies.size() == 1) {
        EXPECT_EQ(read_file(copies[0]), song_);
        EXPECT_EQ(store->track_path(track).value_or(""), copies[0].string());
        EXPECT_TRUE(copies[0] == l.src || copies[0] == l.dest) << copies[0];
      }

      // Each companion and side file is whole where it is: behind, carried,
      // or, killed between its copy taking its new name and the old one's
      // removal, in both places. Never lost, never cut short.
      int in_both = 0;
      bool all_carried = true;
      for (const auto& c : kCarried) {
        SCOPED_TRACE(c.old_name);
        const fs::path behind = l.old_folder / c.old_name;
        const fs::path carried = l.new_folder / c.new_name;
        const bool is_behind = fs::exists(behind);
        const bool is_carried = fs::exists(carried);
        EXPECT_TRUE(is_behind || is_carried);
        if (is_behind) {
          EXPECT_EQ(read_file(behind), c.content);
        }
        if (is_carried) {
          EXPECT_EQ(read_file(carried), c.content);
        }
        if (is_behind && is_carried) ++in_both;
        all_carried = all_carried && is_carried && !is_behind;
      }
      EXPECT_EQ(in_both, step == "carry_placed" ? 1 : 0);

      if (!killed) {
        // The run that went through: everything carried, nothing left behind.
        EXPECT_EQ(copies.size() == 1 ? copies[0] : fs::path(), l.dest);
        EXPECT_TRUE(all_carried);
        EXPECT_FALSE(fs::exists(l.inbox / "Artist"));
        break;
      }
      if (kill_after > 40) {
        ADD_FAILURE() << "the move never finished";
        break;
      }
    }
    return names;
  }

  struct Carried {
    std::string old_name;
    std::string new_name;
    std::string content;
  };
  // The cover is more than one copy block, so its copy can be caught
  // half-done.
  inline static const std::vector<Carried> kCarried{{"Track.lrc", "01 Title.lrc", "lyrics"},
                                                    {"TRACK.cue", "01 Title.cue", "cue"},
                                                    {"cover.jpg", "cover.jpg", std::string(300 * 1024, 'j')},
                                                    {"rip.log", "rip.log", "log"}};
  std::string song_ = std::string(700 * 1024, '\0');  // more than one copy block, so a copy can be caught half-done
  testing::TempDir dir_;
};

TEST_F(KilledMoves, RenameWithinOneFileSystem) {
  EXPECT_EQ(kill_at_every_step(dir_ / "Library"),
            (std::vector<std::string>{"journal_opened", "renamed", "path_recorded", "journal_closed", "carry_renamed",
                                      "carry_renamed", "companions_carried", "carry_renamed", "carry_renamed",
                                      "tidied"}));
}

TEST_F(KilledMoves, CopyAcrossFileSystems) {
  test_support::OtherFileSystem other(dir_.path());
  if (!other.folder()) GTEST_SKIP() << "no second file system: " << other.why();
  std::vector<std::string> carry_one{"carry_copy_begun", "carry_placed", "carry_source_removed"};
  std::vector<std::string> expected{"journal_opened", "copy_begun",     "copy_synced",
                                    "source_removed", "path_recorded", "journal_closed"};
  for (int i = 0; i < 2; ++i) expected.insert(expected.end(), carry_one.begin(), carry_one.end());
  expected.push_back("companions_carried");
  for (int i = 0; i < 2; ++i) expected.insert(expected.end(), carry_one.begin(), carry_one.end());
  expected.push_back("tidied");
  EXPECT_EQ(kill_at_every_step(*other.folder() / "Library"), expected);
}

}  // namespace
}  // namespace tolvar::meta::organize

#include "meta/organize/relocation.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/testing/files.h"
#include "core/folders/folder_state.h"
#include "core/folders/guarded_ops.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/temp_dir.h"
#include "meta/organize/file_moves.h"
#include "meta/organize/move_journal.h"
#include "meta/organize/other_file_system_for_tests.h"

namespace tolvar::meta::organize {
namespace {

namespace fs = std::filesystem;
namespace folders = core::folders;
using core::store::Store;
using ::tolvar::test_support::read_file;
using ::tolvar::test_support::write_file;

// Writes into a source while it is being copied: once, or every time.
class WritesMidCopy final : public folders::FileOpsHook {
 public:
  WritesMidCopy(fs::path source, int times) : source_(std::move(source)), times_(times) {}
  std::optional<base::Result<std::uint64_t>> copy_file(const fs::path& from, const fs::path&) override {
    if (from == source_ && times_ > 0) {
      --times_;
      std::ofstream(source_, std::ios::app) << "+more";
    }
    return std::nullopt;
  }
  std::optional<base::Result<void>> remove_file(const fs::path& p) override {
    if (p == stuck_) return base::fail(std::errc::device_or_resource_busy, "Device or resource busy");
    return std::nullopt;
  }
  fs::path stuck_;

 private:
  fs::path source_;
  int times_;
};

class Relocating : public ::tolvar::testing::StoreTest {
 protected:
  Relocating() { folders::set_protected_folders({}); }
  ~Relocating() override {
    folders::detail::reset_folder_state_for_tests();
    folders::detail::remove_file_ops_hook_for_tests();
  }
  fs::path old_root() const { return dir().path() / "Old"; }
  fs::path new_root() const { return dir().path() / "New"; }
  Relocation relocation() { return Relocation{old_root(), new_root(), &store()}; }
  std::int64_t song(const fs::path& p, std::string content = "song bytes") {
    write_file(p, content);
    return add_track(p.string(), "tagged", static_cast<std::int64_t>(content.size()));
  }
  std::string path_of(std::int64_t id) { return store().track_path(id).value_or("?"); }
  std::int64_t open_rows() { return count("SELECT count(*) FROM file_ops"); }
};

TEST_F(Relocating, RenameOrProvenCopyAndTheSongFollows) {
  for (const bool renaming : {true, false}) {
    SCOPED_TRACE(renaming ? "renamed" : "copied");
    const std::string sub = renaming ? "r" : "c";
    const fs::path src = old_root() / sub / "Album" / "01 Song.flac";
    const auto id = song(src);
    write_file(old_root() / sub / "notes.txt", "no song owns me");
    fs::last_write_time(src, fs::file_time_type::clock::now() - std::chrono::hours(240));
    const auto before = fs::last_write_time(src);
    Relocation r = relocation();
    for (const auto& f : {src, old_root() / sub / "notes.txt"}) {
      auto out = move_to_new_root(r, f, renaming);
      ASSERT_TRUE(out) << out.error().chain();
      EXPECT_EQ(out->kind, RelocateKind::moved);
      EXPECT_FALSE(fs::exists(f));
    }
    const fs::path dest = new_root() / sub / "Album" / "01 Song.flac";
    EXPECT_EQ(read_file(dest), "song bytes");
    EXPECT_EQ(fs::last_write_time(dest), before);
    EXPECT_EQ(read_file(new_root() / sub / "notes.txt"), "no song owns me");
    EXPECT_EQ(path_of(id), dest.string());
    EXPECT_FALSE(fs::exists(partial_path_for(dest)));
    EXPECT_EQ(open_rows(), 0);
  }
  prune_empty_tree(old_root(), {});
  EXPECT_FALSE(fs::exists(old_root()));
}

TEST_F(Relocating, AcrossFileSystemsTheRenameGivesWayToACopy) {
  test_support::OtherFileSystem other(dir().path());
  if (!other.folder()) GTEST_SKIP() << "no second file system: " << other.why();
  const fs::path src = old_root() / "a.flac";
  const auto id = song(src);
  Relocation r{old_root(), *other.folder() / "New", &store()};
  auto out = move_to_new_root(r, src, true);
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(out->kind, RelocateKind::copy_instead);
  EXPECT_TRUE(fs::exists(src));
  EXPECT_EQ(open_rows(), 0);
  out = move_to_new_root(r, src, false);
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(out->kind, RelocateKind::moved);
  EXPECT_EQ(path_of(id), (*other.folder() / "New" / "a.flac").string());
  EXPECT_FALSE(fs::exists(src));
}

TEST_F(Relocating, WhatIsAtTheDestinationDecides) {
  struct Case {
    std::string what;
    std::function<void(const fs::path& dest)> put;
    RelocateKind kind;
  };
  const std::vector<Case> cases = {
      {"a different file", [](const fs::path& d) { write_file(d, "other bytes"); }, RelocateKind::clash},
      {"another song's file",
       [&](const fs::path& d) {
         write_file(d, "song bytes");
         add_track(d.string(), "tagged");
       },
       RelocateKind::clash},
      {"a folder", [](const fs::path& d) { fs::create_directories(d); }, RelocateKind::clash},
      {"a link", [&](const fs::path& d) {
         fs::create_directories(d.parent_path());
         write_file(dir().path() / "target", "song bytes");
         fs::create_symlink(dir().path() / "target", d);
       },
       RelocateKind::clash},
      {"the same bytes", [](const fs::path& d) { write_file(d, "song bytes"); }, RelocateKind::moved},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path src = old_root() / std::to_string(++n) / "s.flac";
    const fs::path dest = new_root() / std::to_string(n) / "s.flac";
    const auto id = song(src);
    c.put(dest);
    Relocation r = relocation();
    auto out = move_to_new_root(r, src, true);
    ASSERT_TRUE(out) << out.error().chain();
    EXPECT_EQ(out->kind, c.kind);
    if (c.kind == RelocateKind::clash) {
      EXPECT_EQ(read_file(src), "song bytes");
      EXPECT_EQ(path_of(id), src.string());
    } else {
      EXPECT_FALSE(fs::exists(src));
      EXPECT_EQ(path_of(id), dest.string());
    }
    EXPECT_EQ(open_rows(), 0);
  }
  Relocation r = relocation();
  auto gone = move_to_new_root(r, old_root() / "gone.flac", true);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->kind, RelocateKind::source_gone);
  EXPECT_FALSE(move_to_new_root(r, dir().path() / "outside.flac", true));
}

TEST_F(Relocating, ASourceWrittenToMidCopy) {
  struct Case {
    int writes;
    bool moved;
  };
  int n = 0;
  for (const auto& c : std::vector<Case>{{1, true}, {5, false}}) {
    SCOPED_TRACE(c.writes);
    const fs::path src = old_root() / std::to_string(++n) / "s.flac";
    const fs::path dest = new_root() / std::to_string(n) / "s.flac";
    const auto id = song(src);
    folders::detail::remove_file_ops_hook_for_tests();
    ASSERT_TRUE(folders::install_file_ops_hook(std::make_unique<WritesMidCopy>(src, c.writes)));
    Relocation r = relocation();
    auto out = move_to_new_root(r, src, false);
    if (c.moved) {
      ASSERT_TRUE(out) << out.error().chain();
      EXPECT_EQ(read_file(dest), "song bytes+more");
      EXPECT_EQ(path_of(id), dest.string());
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().chain(), "it changed while it was being copied, so it stays where it is");
      EXPECT_EQ(read_file(src), "song bytes+more+more");
      EXPECT_FALSE(fs::exists(dest));
      EXPECT_EQ(path_of(id), src.string());
    }
    EXPECT_FALSE(fs::exists(partial_path_for(dest)));
  }
}

TEST_F(Relocating, ASourceThatWontGo) {
  const fs::path owned = old_root() / "owned.flac";
  const fs::path loose = old_root() / "loose.flac";
  const auto id = song(owned);
  write_file(loose, "loose");
  auto hook = std::make_unique<WritesMidCopy>(fs::path(), 0);
  auto* h = hook.get();
  ASSERT_TRUE(folders::install_file_ops_hook(std::move(hook)));
  Relocation r = relocation();
  h->stuck_ = owned;
  auto out = move_to_new_root(r, owned, false);
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(out->kind, RelocateKind::source_left);
  EXPECT_EQ(path_of(id), (new_root() / "owned.flac").string());
  EXPECT_EQ(open_rows(), 1);
  h->stuck_ = loose;
  auto err = move_to_new_root(r, loose, false);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text(), fmt::format("couldn't remove {} after copying it", loose.string()));
  // The next start removes the source the row names.
  h->stuck_.clear();
  ASSERT_TRUE(replay_moves(store(), [](std::chrono::milliseconds) {}));
  EXPECT_FALSE(fs::exists(owned));
  EXPECT_EQ(open_rows(), 0);
}

TEST_F(Relocating, PruningEmptyFolders) {
  fs::create_directories(old_root() / "a" / "b" / "c");
  fs::create_directories(old_root() / "keep" / "inner");
  fs::create_directories(old_root() / "held" / "x");
  fs::create_directories(old_root() / "guarded" / "y");
  write_file(old_root() / "full" / "f.txt", "x");
  folders::set_protected_folders({(old_root() / "guarded").string()});
  prune_empty_tree(old_root(), {old_root() / "keep"});
  EXPECT_FALSE(fs::exists(old_root() / "a"));
  EXPECT_FALSE(fs::exists(old_root() / "held"));
  EXPECT_TRUE(fs::exists(old_root() / "keep" / "inner"));
  EXPECT_TRUE(fs::exists(old_root() / "guarded" / "y"));
  EXPECT_TRUE(fs::exists(old_root() / "full" / "f.txt"));
  EXPECT_TRUE(same_bytes(old_root() / "full" / "f.txt", old_root() / "full" / "f.txt").value());
}

TEST_F(Relocating, SongsFollowTheirFilesBothWays) {
  // Moved by an earlier run, song not pointed there yet.
  const auto ahead = add_track((old_root() / "ahead.flac").string(), "tagged", 5);
  write_file(new_root() / "ahead.flac", "12345");
  // Pointed at the new side, file still on the old.
  const auto behind = add_track((new_root() / "behind.flac").string(), "tagged", 5);
  write_file(old_root() / "behind.flac", "12345");
  // Not followed: another size, an owned path, a song on another device.
  const auto sized = add_track((old_root() / "sized.flac").string(), "tagged", 9);
  write_file(new_root() / "sized.flac", "12345");
  const auto owned = add_track((old_root() / "owned.flac").string(), "tagged", 5);
  write_file(new_root() / "owned.flac", "12345");
  add_track((new_root() / "owned.flac").string(), "tagged", 5);
  const auto remote = add_track((old_root() / "remote.flac").string(), "remote", 5);
  write_file(new_root() / "remote.flac", "12345");

  auto followed = relocate_library(store(), old_root(), new_root());
  ASSERT_TRUE(followed) << followed.error().chain();
  EXPECT_EQ(*followed, 2u);
  EXPECT_EQ(path_of(ahead), (new_root() / "ahead.flac").string());
  EXPECT_EQ(path_of(behind), (old_root() / "behind.flac").string());
  EXPECT_EQ(path_of(sized), (old_root() / "sized.flac").string());
  EXPECT_EQ(path_of(owned), (old_root() / "owned.flac").string());
  EXPECT_EQ(path_of(remote), (old_root() / "remote.flac").string());
  EXPECT_TRUE(any_track_under(store(), old_root()).value());
  EXPECT_FALSE(any_track_under(store(), dir().path() / "Nowhere").value());
}

// ---- a relocation killed between any two steps

int g_kill_after = 0;
int g_seen = 0;
void kill_at(detail::MoveStep) {
  if (++g_seen == g_kill_after) ::raise(SIGKILL);
}
int g_counted = 0;
void count_step(detail::MoveStep) { ++g_counted; }

TEST(KilledRelocation, RenameAndVerifiedCopy) {
  folders::set_protected_folders({});
  ::tolvar::testing::TempDir dir;
  const std::string bytes(3 * 1024 * 1024 + 17, 'x');
  for (const bool renaming : {true, false}) {
    auto lay_out = [&](const std::string& name, std::int64_t& track) {
      const fs::path root = dir.path() / name;
      write_file(root / "Old" / "A" / "s.flac", bytes);
      auto store = Store::open(root / "library.db");
      EXPECT_TRUE(store);
      EXPECT_TRUE(store->db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, ?2, 1, 'tagged')",
                                      (root / "Old" / "A" / "s.flac").string(),
                                      static_cast<std::int64_t>(bytes.size())));
      track = store->db().last_insert_rowid();
      return root;
    };
    auto run = [](const fs::path& root, bool rename) {
      auto store = Store::open(root / "library.db");
      if (!store) return false;
      Relocation r{root / "Old", root / "New", &*store};
      auto out = move_to_new_root(r, root / "Old" / "A" / "s.flac", rename);
      return out && out->kind == RelocateKind::moved;
    };
    std::int64_t track = 0;
    const std::string mode = renaming ? "rename" : "copy";
    g_counted = 0;
    detail::set_move_step_hook(count_step);
    ASSERT_TRUE(run(lay_out(mode + "-count", track), renaming));
    detail::set_move_step_hook(nullptr);
    const int steps = g_counted;
    for (int kill_after = 1; kill_after <= steps; ++kill_after) {
      SCOPED_TRACE(mode + " killed after step " + std::to_string(kill_after));
      const fs::path root = lay_out(mode + std::to_string(kill_after), track);
      const pid_t child = ::fork();
      if (child == 0) {
        g_kill_after = kill_after;
        g_seen = 0;
        detail::set_move_step_hook(kill_at);
        ::_exit(run(root, renaming) ? 0 : 3);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

      // The next start: follow moved files, then replay the journal.
      auto store = Store::open(root / "library.db");
      ASSERT_TRUE(store);
      ASSERT_TRUE(relocate_library(*store, root / "Old", root / "New"));
      ASSERT_TRUE(replay_moves(*store, [](std::chrono::milliseconds) {}));
      EXPECT_EQ(store->file_ops().value_or(std::vector<core::store::FileOp>{{}}).size(), 0u);
      std::vector<fs::path> copies;
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->is_regular_file() && it->path().extension() == ".flac") copies.push_back(it->path());
      }
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(read_file(copies[0]), bytes);
      EXPECT_EQ(store->track_path(track).value_or(""), copies[0].string());
    }
  }
}

}  // namespace
}  // namespace tolvar::meta::organize

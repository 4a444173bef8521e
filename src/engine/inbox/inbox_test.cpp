#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/testing/files.h"
#include "core/folders/folder_state.h"
#include "core/store/schema.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "engine/events.h"
#include "engine/inbox/album_detail.h"
#include "engine/inbox/listing.h"
#include "engine/inbox/move_report.h"
#include "engine/inbox/page.h"
#include "engine/inbox/play_from.h"
#include "engine/inbox/save_and_file.h"
#include "engine/inbox/tallies.h"
#include "engine/inbox/tree/tree.h"
#include "meta/testing/audio_fixtures.h"

namespace tolvar::engine::inbox {
namespace {

namespace fs = std::filesystem;
using meta::todo::IssueKind;
using meta::todo::SnapshotAlbum;
using meta::todo::SnapshotTrack;
using test_support::write_file;

// ---- the listing, on a real library file and real folders

class InboxListing : public tolvar::testing::StoreTest {
 protected:
  InboxListing() {
    fs::create_directories(inbox());
    state_ = std::make_shared<InboxState>();
    state_->db_path = (dir().path() / "library.db").string();
    state_->inbox_dir = inbox().string();
    state_->library_dir = library().string();
  }
  fs::path inbox() const { return dir().path() / "Inbox"; }
  fs::path library() const { return dir().path() / "Library"; }

  struct Song {
    Song(std::string rel, std::string status = "tagged", std::optional<std::string> recording = "rec",
         bool needs_review = false, std::optional<std::int64_t> track_no = {}, std::optional<double> duration = {},
         std::optional<std::string> error = {}, std::string title = "Title")
        : rel(std::move(rel)), status(std::move(status)), recording(std::move(recording)),
          needs_review(needs_review), track_no(track_no), duration(duration), error(std::move(error)),
          title(std::move(title)) {}
    std::string rel;
    std::string status;
    std::optional<std::string> recording;
    bool needs_review;
    std::optional<std::int64_t> track_no;
    std::optional<double> duration;
    std::optional<std::string> error;
    std::string title;
  };
  std::int64_t song(const Song& s) {
    const fs::path p = inbox() / s.rel;
    write_file(p, "x");
    const auto id = add_track(p.string(), s.status);
    EXPECT_TRUE(store().db().execute(
        "UPDATE tracks SET mb_recording_id = ?2, needs_review = ?3, track_no = ?4, duration_s = ?5, error = ?6, "
        "title = ?7 WHERE id = ?1",
        id, s.recording, s.needs_review ? std::optional<std::string>("why") : std::nullopt, s.track_no, s.duration,
        s.error, s.title));
    return id;
  }
  bool list() {
    std::lock_guard lock(state_->lock);
    return list_inbox_tracks(*state_);
  }
  const InboxRow* row_named(const std::string& rel) {
    for (const auto& r : state_->rows)
      if (r.rel == rel) return &r;
    return nullptr;
  }

  std::shared_ptr<InboxState> state_;
};

TEST_F(InboxListing, StatesStagesAndTexts) {
  struct Case {
    Song song;
    RowState state;
    std::uint32_t stage;
    bool stuck;
    std::string name, num, dur;
  };
  const std::vector<Case> cases = {
      {{"a/tagged.mp3"}, RowState::ready, 4, false, "Title", "", ""},
      {{"a/tagged-norec.mp3", "tagged", std::nullopt}, RowState::needs, 1, true, "tagged-norec.mp3", "", ""},
      {{"a/new.mp3", "new"}, RowState::working, 0, false, "Title", "", ""},
      {{"a/embedded.mp3", "embedded", std::nullopt}, RowState::working, 1, false, "embedded.mp3", "", ""},
      {{"a/ident.mp3", "identified"}, RowState::working, 2, false, "Title", "", ""},
      {{"a/unident.mp3", "unidentified", std::nullopt}, RowState::needs, 1, true, "unident.mp3", "", ""},
      {{"a/review.mp3", "tagged", "rec", true}, RowState::needs, 1, true, "Title", "", ""},
      {{"a/broken.mp3", "error"}, RowState::unreadable, 0, true, "Title", "", ""},
      {{"Duplicates/d.mp3", "error"}, RowState::dupe, 1, true, "Title", "", ""},
      {{"a/numbered.mp3", "tagged", "rec", false, 3, 187.9}, RowState::ready, 4, false, "Title", "03", "3:07"},
      {{"a/twelve.mp3", "tagged", "rec", false, 12, 0.0}, RowState::ready, 4, false, "Title", "12", ""},
      {{"a/zero.mp3", "tagged", "rec", false, 0, 59.0}, RowState::ready, 4, false, "Title", "", "0:59"},
      {{"a/untitled.mp3", "tagged", "rec", false, {}, {}, {}, ""}, RowState::ready, 4, false, "untitled.mp3", "", ""},
  };
  for (const auto& c : cases) song(c.song);
  ASSERT_TRUE(list());
  ASSERT_EQ(state_->rows.size(), cases.size());
  for (const auto& c : cases) {
    const InboxRow* row = row_named(c.song.rel);
    ASSERT_NE(row, nullptr) << c.song.rel;
    EXPECT_EQ(row->state, c.state) << c.song.rel;
    EXPECT_EQ(row->stage, c.stage) << c.song.rel;
    EXPECT_EQ(row->stuck, c.stuck) << c.song.rel;
    EXPECT_EQ(row->name, c.name) << c.song.rel;
    EXPECT_EQ(row->num, c.num) << c.song.rel;
    EXPECT_EQ(row->dur, c.dur) << c.song.rel;
  }
  // Waiting rows first, ready ones last, each run in path order.
  std::vector<int> weights;
  for (const auto& r : state_->rows) weights.push_back(static_cast<int>(r.state));
  EXPECT_TRUE(state_->rows.front().state == RowState::needs || state_->rows.front().state == RowState::dupe);
  EXPECT_EQ(state_->rows.back().state, RowState::ready);
  std::vector<std::string> ready;
  for (const auto& r : state_->rows)
    if (r.state == RowState::ready) ready.push_back(r.rel);
  EXPECT_TRUE(std::is_sorted(ready.begin(), ready.end()));
}

TEST_F(InboxListing, WhichFilesAreListed) {
  write_file(inbox() / "Track.FLAC", "x");
  write_file(inbox() / "._track.mp3", "x");
  write_file(inbox() / ".mp3", "x");
  write_file(inbox() / "notes.txt", "x");
  write_file(inbox() / "cover.jpg", "x");
  write_file(inbox() / "deep" / "er" / "s.ogg", "x");
  write_file(dir().path() / "outside.mp3", "x");
  fs::create_symlink(dir().path() / "outside.mp3", inbox() / "link.mp3");
  write_file(inbox() / "Duplicates" / "unknown.mp3", "x");
  ASSERT_TRUE(list());
  std::vector<std::string> rels;
  for (const auto& r : state_->rows) {
    rels.push_back(r.rel);
    EXPECT_EQ(r.state, RowState::unscanned) << r.rel;
    EXPECT_EQ(r.id, -1);
  }
  std::sort(rels.begin(), rels.end());
  EXPECT_EQ(rels, (std::vector<std::string>{"._track.mp3", "Duplicates/unknown.mp3", "Track.FLAC", "deep/er/s.ogg"}));
}

TEST_F(InboxListing, IgnoredFilesStayOffUntilTheyChange) {
  const fs::path p = inbox() / "Ignored.mp3";
  write_file(p, "abc");
  const std::vector<std::string> paths{p.string()};
  ASSERT_TRUE(store().ignore_files(paths));
  ASSERT_TRUE(list());
  EXPECT_TRUE(state_->rows.empty());
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::hours(1));
  ASSERT_TRUE(list());
  ASSERT_EQ(state_->rows.size(), 1u);
  EXPECT_EQ(state_->rows[0].state, RowState::unscanned);
}

TEST_F(InboxListing, WaitingForAnAcoustIdKeyAndErrors) {
  const auto waiting = song({"w.mp3", "embedded", std::nullopt});
  ASSERT_TRUE(store().db().execute_batch(core::store::kLookupRetrySchema));
  ASSERT_TRUE(store().db().execute("INSERT INTO lookup_retry (track_id, tries, next_try, what) VALUES (?1, 1, 0, 'no-acoustid-key')", waiting));
  song({"e.mp3", "error", std::nullopt, false, {}, {}, "decode: EOF"});
  ASSERT_TRUE(list());
  EXPECT_EQ(row_named("w.mp3")->error, "Waiting for AcoustID — no key on this device");
  EXPECT_EQ(row_named("e.mp3")->error, "decode: EOF");
}

TEST_F(InboxListing, FilesThatLeftForTheLibraryAreRemembered) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 52; ++i) ids.push_back(song({"s" + std::to_string(100 + i) + ".mp3"}));
  ASSERT_TRUE(list());
  auto file = [&](std::int64_t id, const std::string& name) {
    const fs::path to = library() / "A" / name;
    write_file(to, "x");
    ASSERT_TRUE(store().db().execute("UPDATE tracks SET path = ?2, title = 'Filed' WHERE id = ?1", id, to.string()));
  };
  for (std::size_t i = 0; i < ids.size(); ++i) {
    file(ids[i], std::to_string(i) + ".mp3");
    fs::remove(inbox() / ("s" + std::to_string(100 + i) + ".mp3"));
    ASSERT_TRUE(list());
  }
  EXPECT_TRUE(state_->rows.empty());
  ASSERT_EQ(state_->moved.size(), kMovedRowsKept);
  EXPECT_EQ(state_->moved.front().id, ids.back());
  EXPECT_EQ(state_->moved.front().rel, "Library · 51.mp3");
  EXPECT_EQ(state_->moved.front().name, "Filed");
  EXPECT_EQ(state_->moved.front().state, RowState::ready);
  // A song that comes back and leaves again is listed once, first.
  const fs::path back = inbox() / "back.mp3";
  write_file(back, "x");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET path = ?2 WHERE id = ?1", ids[10], back.string()));
  ASSERT_TRUE(list());
  file(ids[10], "again.mp3");
  fs::remove(back);
  ASSERT_TRUE(list());
  EXPECT_EQ(state_->moved.front().id, ids[10]);
  EXPECT_EQ(std::count_if(state_->moved.begin(), state_->moved.end(), [&](const InboxRow& r) { return r.id == ids[10]; }),
            1);
}

TEST_F(InboxListing, NothingToListWithoutTheFolders) {
  state_->inbox_dir.reset();
  state_->rows.push_back({});
  EXPECT_FALSE(list());
  EXPECT_TRUE(state_->rows.empty());
  state_->inbox_dir = inbox().string();
  state_->db_path = (dir().path() / "none.db").string();
  EXPECT_FALSE(list());
}

TEST(InboxFolderLabel, ShortensFromTheFront) {
  EXPECT_EQ(folder_label("/home/someone/Music/Collections/Inbox"), "…/Music/Collections/Inbox");
  EXPECT_EQ(folder_label("/home/abcdefghij/Music/In/Inbox"), "/home/abcdefghij/Music/In/Inbox");
  EXPECT_EQ(folder_label("/a/" + std::string(40, 'x')), "…/");
  EXPECT_TRUE(is_under("/m/Inbox/a.mp3", "/m/Inbox"));
  EXPECT_FALSE(is_under("/m/Inbox2/a.mp3", "/m/Inbox"));
  EXPECT_TRUE(is_under("C:\\m\\Inbox\\a.mp3", "C:/m/Inbox"));
}

// ---- tallies

AlbumIssue issue(IssueKind kind, std::vector<std::int64_t> ids) { return {ids, ids.size(), kind}; }

TEST(InboxTallies, CountsAndLabels) {
  InboxState state;
  state.album_issues["a"] = {issue(IssueKind::genre, {4, 5}), issue(IssueKind::numbering, {5})};
  EXPECT_EQ(album_todo_count(state, "a"), 2u);
  state.album_issues["a"].push_back(issue(IssueKind::add_cover, {}));
  EXPECT_EQ(album_todo_count(state, "a"), 3u);
  EXPECT_EQ(count_todo_items({issue(IssueKind::genre, {})}), 1u);
  EXPECT_EQ(count_todo_items({issue(IssueKind::art_low, {}), issue(IssueKind::use_release, {1})}), 2u);
  state.album_issues["b"] = {};
  state.todo_counts["b"] = 4;
  EXPECT_EQ(album_todo_count(state, "b"), 4u);
  EXPECT_EQ(album_todo_count(state, "c"), 0u);
  const auto chips = song_chips(state.album_issues["a"]);
  EXPECT_EQ(chips.at(5), (std::vector<std::string>{"Missing genre", "Mis-numbered"}));
  EXPECT_EQ(chips.at(4), std::vector<std::string>{"Missing genre"});
  EXPECT_EQ(chips.size(), 2u);
}

// ---- the tree and the page, on a state filled by hand

SnapshotAlbum album(const std::string& key, const std::string& title, const std::string& artist,
                    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> tracks) {
  SnapshotAlbum a{key, title, artist, {}};
  for (auto [id, disc] : tracks) {
    SnapshotTrack t;
    t.id = id;
    t.disc_no = disc;
    t.title = "song" + std::to_string(id);
    a.tracks.push_back(t);
  }
  return a;
}

InboxRow listed(std::int64_t id, RowState state, const std::string& rel) {
  InboxRow r;
  r.id = id;
  r.state = state;
  r.rel = rel;
  r.name = "name " + rel;
  r.path = "/m/Inbox/" + rel;
  return r;
}

std::vector<std::string> keys_of(const std::vector<AlbumGroup>& groups) {
  std::vector<std::string> keys;
  for (const auto& g : groups) keys.push_back(g.key);
  return keys;
}

std::vector<std::size_t> all_positions(const InboxState& s) {
  std::vector<std::size_t> p(s.rows.size() + s.moved.size());
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = i;
  return p;
}

TEST(InboxTree, OrderCatchAllsAndDiscs) {
  InboxState s;
  s.rows = {listed(1, RowState::ready, "abba"),       listed(2, RowState::ready, "B"),
            listed(3, RowState::ready, "b"),          listed(4, RowState::needs, "z"),
            listed(5, RowState::dupe, "Duplicates/x"), listed(-1, RowState::unscanned, "new"),
            listed(6, RowState::ready, "two1"),       listed(8, RowState::ready, "loose")};
  s.moved = {listed(9, RowState::ready, "Library · m")};
  const std::vector<SnapshotAlbum> albums = {
      album("k-beatles-b", "B", "Beatles", {{2, {}}}), album("k-abba", "X", "abba", {{1, {}}}),
      album("k-beatles-a", "A", "beatles", {{3, {}}}), album("k-zed", "Z", "zed", {{4, {}}, {5, {}}}),
      album("k-two", "Two", "t", {{6, 1}, {7, 2}}),    album("k-gone", "Gone", "g", {{77, {}}})};
  const auto groups = inbox_tree(row_flags(s, all_positions(s)), albums);
  EXPECT_EQ(keys_of(groups), (std::vector<std::string>{"k-zed", "k-abba", "k-beatles-a", "k-beatles-b", "k-two",
                                                       "~unscanned", "~parked", "~moved"}));
  // The parked copy of album zed's track 5 is only under Duplicates.
  EXPECT_EQ(groups[0].discs[0].rows, std::vector<std::size_t>{3});
  EXPECT_EQ(groups[0].track_ids, (std::vector<std::int64_t>{4, 5}));
  ASSERT_EQ(groups[4].discs.size(), 1u);
  EXPECT_EQ(groups[4].discs[0].label, "Disc 1");
  EXPECT_EQ(groups[4].discs[0].number, 1u);
  EXPECT_EQ(groups[5].discs[0].rows, (std::vector<std::size_t>{5, 7}));
  EXPECT_EQ(groups[5].title, "Not grouped yet");
  EXPECT_EQ(groups[6].discs[0].rows, std::vector<std::size_t>{4});
  EXPECT_EQ(groups[7].discs[0].rows, std::vector<std::size_t>{8});
  EXPECT_TRUE(groups[7].track_ids.empty());

  EXPECT_TRUE(inbox_tree({}, albums).empty());
  const auto flags = row_flags(s, all_positions(s));
  EXPECT_EQ(picked_track_ids(groups, flags, {"k-zed"}, {6, 1}), (std::vector<std::int64_t>{1, 4, 5, 6}));

  s.todo_counts["k-abba"] = 2;
  const auto ready = ready_albums(groups, s);
  ASSERT_EQ(ready.size(), 5u);
  EXPECT_FALSE(ready[0].all_ready);  // a song waits for the user
  EXPECT_FALSE(ready[1].all_ready);  // ready songs, but two things to do
  EXPECT_EQ(ready[1].todo, 2u);
  EXPECT_TRUE(ready[2].all_ready);
  EXPECT_FALSE(ready[4].all_ready);  // disc 2 isn't listed
}

class InboxPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_shared<InboxState>();
    auto& s = *state_;
    s.rows = {listed(1, RowState::needs, "a/1"),     listed(2, RowState::ready, "a/2"),
              listed(3, RowState::ready, "b/3"),     listed(4, RowState::ready, "b/4"),
              listed(5, RowState::ready, "b/5"),     listed(6, RowState::unreadable, "c/6"),
              listed(7, RowState::dupe, "Duplicates/7"), listed(-1, RowState::unscanned, "loose.mp3")};
    s.moved = {listed(9, RowState::ready, "Library · 9")};
    s.grouped_albums = {album("a", "Alpha", "Ann", {{1, {}}, {2, {}}}),
                        album("b", "Beta", "Bob", {{3, 1}, {4, 2}, {5, 2}}),
                        album("c", "Gamma", "Cy", {{6, {}}})};
    s.album_issues["b"] = {issue(IssueKind::genre, {4, 5}), issue(IssueKind::art_low, {})};
    s.grouped_albums[1].tracks[2].title = "Needle";
    s.folder_label = "…/Inbox";
  }
  std::vector<std::string> files(const InboxPage& page) {
    std::vector<std::string> out;
    for (const auto& r : page.rows) out.push_back(r.file);
    return out;
  }
  std::shared_ptr<InboxState> state_;
};

TEST_F(InboxPageTest, FiltersSearchesAndCounts) {
  struct Case {
    std::uint32_t filter;
    std::string query;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {0, "", {"a/1", "a/2", "b/3", "b/4", "b/5", "c/6", "loose.mp3", "Duplicates/7", "Library · 9"}},
      {9, "   ", {"a/1", "a/2", "b/3", "b/4", "b/5", "c/6", "loose.mp3", "Duplicates/7", "Library · 9"}},
      {1, "", {"a/1", "Duplicates/7"}},
      {2, "", {"Duplicates/7"}},
      {3, "", {"c/6"}},
      {0, "needle", {"b/5"}},
      {0, "BOB name", {"b/3", "b/4", "b/5"}},
      {0, "alpha b/3", {}},
  };
  for (const auto& c : cases) {
    const auto page = build_inbox_page(state_, c.filter, c.query, -1);
    EXPECT_EQ(files(page), c.files) << c.filter << " " << c.query;
    EXPECT_EQ(page.total, 8);
    EXPECT_EQ(page.needs_count, 2);
    EXPECT_EQ(page.dupe_count, 1);
    EXPECT_EQ(page.error_count, 1);
    EXPECT_EQ(page.watching, "…/Inbox");
  }
  const auto page = build_inbox_page(state_, 0, "  ", -1);
  EXPECT_EQ(page.query, "");
  EXPECT_EQ(page.album_count, 3);
  EXPECT_EQ(page.todo_total, 3);  // two songs and one album-level issue of Beta
  EXPECT_FALSE(page.can_move);
  ASSERT_EQ(page.albums.size(), 6u);
  const auto& beta = page.albums[1];
  EXPECT_EQ(beta.key, "b");
  EXPECT_EQ(beta.summary, "3 songs · 2 discs");
  EXPECT_EQ(beta.sub, "Bob · 2 discs · 3 tracks");
  EXPECT_EQ(beta.flag, "Low-quality art");
  EXPECT_EQ(beta.todo, 3);
  ASSERT_EQ(beta.discs.size(), 2u);
  EXPECT_EQ(beta.discs[0].meta, "1 track");
  EXPECT_EQ(beta.discs[1].meta, "2 tracks · 2 to do");
  EXPECT_TRUE(beta.discs[0].open);  // the first disc
  EXPECT_TRUE(beta.discs[1].open);  // it has chips
  EXPECT_EQ(beta.songs[1].disc_head, "Disc 2");
  EXPECT_EQ(beta.songs[1].chip, "Missing genre");
  EXPECT_EQ(beta.songs[0].chip, "");
  EXPECT_TRUE(beta.songs[2].last);
  EXPECT_EQ(page.albums[0].key, "a");  // a song needs the user
  EXPECT_EQ(page.albums[0].summary, "2 songs");
  EXPECT_EQ(page.albums[3].sub, "1 file · no match yet");
  EXPECT_EQ(page.albums[5].title, "Moved to your Library");
  EXPECT_EQ(page.ready_count, 1);  // Beta: every song ready and no stored count
}

TEST_F(InboxPageTest, SelectionFollowsTheFile) {
  build_inbox_page(state_, 0, "", -1);
  auto page = build_inbox_page(state_, 0, "b/4", 3);  // page row 3 is b/4
  EXPECT_EQ(page.selected, 0);
  page = build_inbox_page(state_, 0, "a/", 0);
  EXPECT_EQ(page.selected, -1);
  page = build_inbox_page(state_, 0, "", 99);
  EXPECT_EQ(page.selected, -1);
  EXPECT_EQ(inbox_row_track_id(state_, 0), 1);
  EXPECT_EQ(inbox_row_track_id(state_, 6), std::nullopt);  // loose.mp3 has no track
  EXPECT_EQ(inbox_row_track_id(state_, -1), std::nullopt);
}

TEST_F(InboxPageTest, DiscsAndPicks) {
  state_->album_issues.clear();
  auto page = build_inbox_page(state_, 0, "", -1);
  EXPECT_TRUE(page.albums[1].discs[0].open);
  EXPECT_FALSE(page.albums[1].discs[1].open);
  toggle_inbox_disc(state_, "b", 2);
  page = build_inbox_page(state_, 0, "", -1);
  EXPECT_TRUE(page.albums[1].discs[1].open);
  toggle_inbox_disc(state_, "never", 5);
  EXPECT_TRUE(state_->disc_choice.at({"never", 5}));
  EXPECT_EQ(page.albums[0].discs[0].number, 0);
  EXPECT_TRUE(page.albums[0].discs[0].open);

  EXPECT_TRUE(toggle_inbox_album(state_, "a"));
  EXPECT_FALSE(toggle_inbox_album(state_, "a"));

  pick_inbox_album(state_, "b", true);
  pick_inbox_song(state_, 4, false);
  page = build_inbox_page(state_, 0, "", -1);
  EXPECT_FALSE(page.albums[1].picked);
  EXPECT_EQ(state_->picked_songs, (std::set<std::int64_t>{3, 5}));
  EXPECT_EQ(page.picked_count, 2);
  pick_inbox_song(state_, 1, true);
  pick_inbox_song(state_, 9, true);  // a moved song belongs to no album: dropped on the next build
  page = build_inbox_page(state_, 0, "", -1);
  EXPECT_EQ(page.picked_count, 3);
  EXPECT_EQ(state_->picked_songs, (std::set<std::int64_t>{1, 3, 5}));
  clear_inbox_picks(state_);
  EXPECT_EQ(build_inbox_page(state_, 0, "", -1).picked_count, 0);
}

TEST_F(InboxPageTest, ReadyAlbums) {
  state_->rows[0].state = RowState::ready;  // album a: both songs ready
  auto page = build_inbox_page(state_, 0, "", -1);
  // Beta's issues alone don't hold it back: only the stored counts do.
  EXPECT_EQ(page.ready_count, 2);
  EXPECT_TRUE(page.albums[0].ready);
  EXPECT_FALSE(page.albums[2].ready);  // an unreadable song
  state_->todo_counts["a"] = 2;
  page = build_inbox_page(state_, 0, "", -1);
  EXPECT_EQ(page.ready_count, 1);
  EXPECT_FALSE(page.albums[0].ready);
  const auto list = inbox_album_list(state_);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].key, "a");
  EXPECT_EQ(list[0].tracks, 2u);
}

TEST(InboxRefresh, SkipsWithin700MillisecondsUnlessForced) {
  base::FakeClock clock;
  base::ScopedClock use(clock);
  auto state = std::make_shared<InboxState>();
  state->paths_resolved = true;  // no folders: the listing is empty
  EXPECT_TRUE(refresh_inbox(state, false));
  clock.advance(std::chrono::milliseconds(699));
  EXPECT_FALSE(refresh_inbox(state, false));
  EXPECT_TRUE(refresh_inbox(state, true));
  clock.advance(std::chrono::milliseconds(700));
  EXPECT_TRUE(refresh_inbox(state, false));
}

// ---- album detail texts

TEST(InboxAlbumDetail, Texts) {
  EXPECT_EQ(formats_text(300ull * 1048576, {"FLAC"}), "300 MB · 1 FLAC");
  EXPECT_EQ(formats_text(1610612736ull, {}), "1.5 GB · ");
  EXPECT_EQ(formats_text(1073741824ull, {}), "1.0 GB · ");
  std::vector<std::string> ten(10, "FLAC");
  ten.push_back("?");
  EXPECT_EQ(formats_text(0, ten), "0 MB · 1 ? + 10 FLAC");
  EXPECT_EQ(age_text(std::chrono::minutes(30)), "Just now");
  EXPECT_EQ(age_text(std::chrono::hours(5)), "5 h ago");
  EXPECT_EQ(age_text(std::chrono::hours(49)), "2 days ago");
  EXPECT_EQ(khz_text(44100), "44.1");
  EXPECT_EQ(khz_text(48000), "48");
  EXPECT_EQ(khz_text(22050), "22.1");
  core::analysis::AudioProbe hi{"FLAC", std::nullopt, 96000, 24, 0, 0};
  EXPECT_EQ(quality_text(hi), "24-bit / 96 kHz");
  hi.sample_rate = 44100;
  EXPECT_EQ(quality_text(hi), "24-bit / 44.1 kHz");
  core::analysis::AudioProbe mp3{"MP3", 320, 44100, std::nullopt, 5500000, 187.5};
  EXPECT_EQ(quality_text(mp3), "MP3 · 320 kbps");
  EXPECT_EQ(audio_summary(mp3), "MP3 · 320 kbps · 44.1 kHz · 5.5 MB · 3:08");
  EXPECT_EQ(common_folder({"/m/Inbox/A/CD1/1.flac", "/m/Inbox/A/CD2/1.flac"}), fs::path("/m/Inbox/A"));
  EXPECT_EQ(common_folder({"a/1.flac", "b/1.flac"}), std::nullopt);

  InboxState s;
  s.years["k"] = 1999;
  AlbumGroup g{"k", "T", "Anna", {{"Disc 1", {0, 1, 2, 3, 4, 5, 6}, 1}, {"Disc 2", {7, 8, 9, 10, 11, 12, 13}, 2}}, {}, GroupKind::album};
  EXPECT_EQ(album_sub_text(s, g), "Anna · 1999 · 2 discs · 14 tracks");
  AlbumGroup loose{"~unscanned", "Not grouped yet", "", {{"", {0, 1, 2}, 0}}, {}, GroupKind::unscanned};
  EXPECT_EQ(album_sub_text(s, loose), "3 files · no match yet");
  s.groups = {loose};
  auto detail = build_album_detail(s, "~unscanned");
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->formats, "0 MB · ");
  EXPECT_TRUE(detail->age.empty() && detail->folder.empty() && detail->quality.empty());
  EXPECT_TRUE(detail->todo_lines.empty());
  EXPECT_EQ(detail->todo, 0u);
  EXPECT_FALSE(detail->movable);
  EXPECT_FALSE(build_album_detail(s, "nope"));
}

TEST(InboxAlbumDetail, ProbesRealFiles) {
  const fs::path dir = fs::temp_directory_path() / ("tolvar-inbox-probe-" + std::to_string(::getpid()));
  fs::create_directories(dir / "A" / "CD1");
  const fs::path flac = dir / "A" / "CD1" / "hi.flac";
  const fs::path mp3 = dir / "A" / "lo.mp3";
  ASSERT_TRUE(meta::testing::run("sox -n -r 96000 -c 2 -b 24 " + flac.string() + " synth 1 sine 440"));
  ASSERT_TRUE(meta::testing::run("sox -n -r 44100 -c 2 -b 16 " + (dir / "t.wav").string() + " synth 1 sine 440"));
  ASSERT_TRUE(meta::testing::run("lame --silent -b 320 --cbr " + (dir / "t.wav").string() + " " + mp3.string()));
  write_file(dir / "notes.mp3", std::string(5500000, 'n'));
  EXPECT_EQ(file_format_line(dir / "notes.mp3"), "MP3 · 5.5 MB");
  EXPECT_TRUE(file_format_line(mp3).starts_with("MP3 · 320 kbps · 44.1 kHz · ")) << file_format_line(mp3);
  EXPECT_TRUE(file_format_line(flac).starts_with("FLAC · ")) << file_format_line(flac);

  InboxState s;
  s.rows = {listed(1, RowState::ready, "hi"), listed(2, RowState::ready, "lo")};
  s.rows[0].path = flac.string();
  s.rows[1].path = mp3.string();
  s.groups = {{"k", "Hi", "Anna", {{"", {0, 1}, 0}}, {1, 2, 3}, GroupKind::album}};
  s.album_issues["k"] = {issue(IssueKind::genre, {}), issue(IssueKind::numbering, {1, 2})};
  auto detail = build_album_detail(s, "k");
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->quality, "24-bit / 96 kHz");
  EXPECT_EQ(detail->folder, (dir / "A").string());
  EXPECT_EQ(detail->age, "Just now");
  EXPECT_TRUE(detail->formats.ends_with(" · 1 FLAC + 1 MP3")) << detail->formats;
  EXPECT_EQ(detail->todo_lines,
            (std::vector<std::pair<std::string, std::string>>{{"The album needs a genre", "Review in Tags ›"},
                                                              {"2 tracks are mis-numbered", "Review in Tags ›"}}));
  EXPECT_EQ(detail->todo, 3u);
  EXPECT_TRUE(detail->movable);
  fs::remove_all(dir);
}

// ---- sentences

TEST(InboxMoveReport, Sentences) {
  struct Case {
    MoveTally tally;
    std::string text;
  };
  auto tally = [](std::uint64_t moved, std::uint64_t kept, std::uint64_t already, std::vector<std::string> failed,
                  std::vector<std::string> unwritten, std::uint64_t in_use) {
    MoveTally t;
    t.moved = moved;
    t.kept_as_duplicates = kept;
    t.already_in_library = already;
    t.failed = std::move(failed);
    t.names_not_written = std::move(unwritten);
    t.originals_in_use = in_use;
    return t;
  };
  const std::vector<Case> cases = {
      {tally(12, 0, 0, {}, {}, 0), "Moved 12 songs of Blue to your Library."},
      {tally(1, 1, 0, {}, {}, 0), "Moved 1 song of Blue to your Library. 1 song already there (kept in Inbox/Duplicates)."},
      {tally(0, 0, 3, {"disk full"}, {}, 0),
       "Nothing was moved: 4 songs of Blue stayed in the Inbox. 3 songs already in your Library: left in the Inbox, "
       "see Possible duplicates in Tags. 1 song not moved: disk full."},
      {tally(0, 0, 0, {}, {}, 0), "Moved 0 songs of Blue to your Library."},
      {tally(0, 0, 0, {"first", "second"}, {}, 0),
       "Nothing was moved: 2 songs of Blue stayed in the Inbox. 2 songs not moved: first."},
      {tally(2, 0, 0, {}, {}, 2),
       "Moved 2 songs of Blue to your Library. 2 originals are still in use and will be removed once they're free."},
      {tally(1, 0, 0, {}, {"read-only"}, 1),
       "Moved 1 song of Blue to your Library. 1 original is still in use and will be removed once it's free. 1 song "
       "filed without writing the names into the file: read-only."},
  };
  for (const auto& c : cases) EXPECT_EQ(move_report("Blue", c.tally), c.text);
}

TEST(InboxSaveAndFile, StatusSentences) {
  struct Case {
    SaveOutcomeNote note;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {{false, "Saved · not filed: no Library folder · 3 tags"}, "Saved, but not filed: no Library folder"},
      {{true, "disk full"}, "Couldn't save: disk full"},
      {{false, "Saved · Filed"}, std::nullopt},
      {{false, "not filed: a · not filed: b"}, "Saved, but not filed: a · Saved, but not filed: b"},
  };
  for (const auto& c : cases) EXPECT_EQ(save_status_text(c.note), c.text) << c.note.text;
}

TEST(InboxPlayFrom, StartAndQueue) {
  const std::vector<int> album{1, 2, 3, 4, 5};
  const std::vector<int> all{9, 5, 4, 3, 2, 1};
  auto split = split_at_chosen(album, 3);
  ASSERT_TRUE(split);
  auto places = play_positions(*split, all);
  ASSERT_TRUE(places);
  EXPECT_EQ(places->first, 3u);
  EXPECT_EQ(places->second, (std::vector<std::size_t>{2, 1}));
  places = play_positions(*split_at_chosen(album, 3), std::vector<int>{7, 5});
  ASSERT_TRUE(places);
  EXPECT_EQ(places->first, 1u);
  EXPECT_TRUE(places->second.empty());
  EXPECT_EQ(split_at_chosen(album, 42)->first, 1);
  EXPECT_FALSE(play_positions(*split_at_chosen(album, 1), std::vector<int>{8}));
  EXPECT_FALSE(split_at_chosen(std::vector<int>{}, 1));
}

}  // namespace
}  // namespace tolvar::engine::inbox

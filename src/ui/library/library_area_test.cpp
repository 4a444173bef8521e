// The Library screen's commands and events over a real library file, with
// the store worker running where a command queues its work.

#include "ui/library/library_area.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "engine/engine_test_support.h"
#include "engine/tags/remove_question.h"
#include "ui/shell/areas.h"
#include "ui/shell/call_test_support.h"
#include "ui/shell/command_tasks.h"
#include "ui/shell/outbox.h"

namespace tolvar::ui {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using engine::EngineEvent;
using namespace engine::testing_support;

struct Song {
  std::string title;
  std::string artist;
  std::string album;
  std::optional<int> track_no;
  std::optional<int> disc_no;
  std::optional<double> seconds;
};

class LibraryAreaTest : public EngineFixture {
 protected:
  LibraryAreaTest() {
    auto opened = core::store::Store::open(storage_.db);
    EXPECT_TRUE(opened) << opened.error().chain();
    store_.emplace(std::move(*opened));
    ::setenv("TOLVAR_DB", storage_.db.c_str(), 1);
    attach_outbox_sink(*areas_, [this](UiEvent e) {
      std::lock_guard hold(pushed_lock_);
      pushed_.push_back(std::move(e));
    });
  }
  ~LibraryAreaTest() override {
    tasks_->stop();
    engine::tags::set_remove_prompt(std::nullopt);
    ::unsetenv("TOLVAR_DB");
  }

  std::int64_t add(const Song& s) {
    const auto path = (dir_ / "music" / s.artist / s.album / (s.title + ".flac")).string();
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "not really music";
    EXPECT_TRUE(store_->db().execute(
        "INSERT INTO tracks (path, size, mtime, status, title, artist, album, album_artist, track_no, duration_s)"
        " VALUES (?1, 16, 1, 'done', ?2, ?3, ?4, ?3, ?5, ?6)",
        path, s.title, s.artist, s.album, s.track_no, s.seconds));
    const auto id = store_->db().last_insert_rowid();
    if (s.disc_no) {
      EXPECT_TRUE(store_->db().execute("INSERT INTO track_field (track_id, source, level, field, value) VALUES "
                                       "(?1, 'MusicBrainz', 'release', 'discnumber', ?2)",
                                       id, std::to_string(*s.disc_no)));
    }
    paths_.push_back(path);
    return id;
  }

  // The song list the galaxy publishes, in the order the songs were added.
  SharedSongList list_of(const std::vector<std::int64_t>& ids, const std::vector<Song>& songs) {
    auto list = std::make_shared<SongList>();
    std::vector<std::string> artists, paths, seconds;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      list->ids.push_back(ids[i]);
      list->titles.push_back(songs[i].title);
      list->display_paths.push_back(songs[i].artist + "/" + songs[i].album);
      list->slots.push_back(paths_[i]);
      artists.push_back(songs[i].artist);
      paths.push_back(paths_[i]);
      seconds.push_back(i == 1 ? "Zweiter" : "");
    }
    list->artists = artists;
    list->fallback_paths = paths;
    list->second_titles = seconds;
    list->total = ids.size();
    return list;
  }

  // The shelf's reload as the pump hands it a new status.
  std::vector<UiEvent> reload(const SharedSongList& list) {
    auto status = std::make_shared<EngineStatus>();
    status->list = list;
    return handle(AreaEvent{StatusChange{status, nullptr}});
  }

  std::vector<UiEvent> handle(AreaEvent event, bool open_failed = false) {
    return library_events(event, HandlerContext{*areas_, open_failed});
  }
  std::vector<UiEvent> handle(EngineEvent event, bool open_failed = false) {
    return handle(AreaEvent{std::move(event)}, open_failed);
  }

  std::string call(const std::string& name, const json& args = json::object()) {
    return testing::routed_answer(name, args, shell_);
  }
  json value(const std::string& name, const json& args = json::object()) {
    const auto text = call(name, args);
    EXPECT_FALSE(text.starts_with("rejected")) << name << ": " << text;
    return json::parse(text, nullptr, false);
  }
  std::uint64_t gen() {
    std::lock_guard hold(areas_->library.shelf->lock);
    return areas_->library.shelf->state.gen;
  }
  // The shelf position of the album with that title.
  std::uint64_t pos_of(const std::string& title) {
    std::lock_guard hold(areas_->library.shelf->lock);
    const auto& albums = areas_->library.shelf->state.albums;
    for (std::size_t i = 0; i < albums.size(); ++i) {
      if (albums[i].title == title) return i;
    }
    ADD_FAILURE() << "no album " << title;
    return 999;
  }
  std::vector<UiEvent> pushed() {
    std::lock_guard hold(pushed_lock_);
    return pushed_;
  }

  // Two albums: "Blue" (three songs on two discs) and "Red" (one song).
  void two_albums() {
    songs_ = {{"Intro", "Ana", "Blue", 1, 1, 59.6},     {"Second", "Ana", "Blue", 2, 1, 3539.4},
              {"Encore", "Ana", "Blue", 1, 2, 0.0},     {"Alone", "Bo", "Red", std::nullopt, std::nullopt, std::nullopt}};
    for (const auto& s : songs_) ids_.push_back(add(s));
    list_ = list_of(ids_, songs_);
    reload(list_);
  }

  std::optional<core::store::Store> store_;
  std::shared_ptr<Areas> areas_ = build_areas(std::make_shared<engine::EventChannel>(), storage_.db, std::nullopt);
  std::shared_ptr<CommandTasks> tasks_ = std::make_shared<CommandTasks>(2);
  std::shared_ptr<const ShellObjects> shell_ = std::make_shared<const ShellObjects>(
      ShellObjects{std::make_shared<AppState>(), areas_, tasks_, nullptr});
  std::vector<std::string> paths_;
  std::vector<Song> songs_;
  std::vector<std::int64_t> ids_;
  SharedSongList list_;
  std::mutex pushed_lock_;
  std::vector<UiEvent> pushed_;
};

TEST_F(LibraryAreaTest, TheFirstShelfLoadsOnceAndLosesToAReload) {
  ids_ = {add({"Intro", "Ana", "Blue", 1, 1, 60.0})};
  // Before anything is installed the page gets a loading view.
  const auto loading = value("library_shelf", {{"first", 64}});
  EXPECT_TRUE(loading["loading"]);
  EXPECT_EQ(loading["sel"], nullptr);

  first_shelf_body(*areas_);
  const auto first = value("library_shelf", {{"first", 64}});
  EXPECT_FALSE(first["loading"]);
  ASSERT_EQ(first["albums"].size(), 1u);
  EXPECT_EQ(first["albums"][0]["title"], "Blue");
  ASSERT_EQ(pushed().size(), 1u);
  EXPECT_EQ(pushed()[0].payload, fmt::format(R"({{"gen":{}}})", first["gen"].get<int>()));
  // A reload with the song list came first: a later first shelf is dropped.
  songs_ = {{"Intro", "Ana", "Blue", 1, 1, 60.0}};
  paths_.resize(1);
  reload(list_of(ids_, songs_));
  const auto reloaded = gen();
  first_shelf_body(*areas_);
  EXPECT_EQ(gen(), reloaded);
  EXPECT_EQ(pushed().size(), 1u);
}

TEST_F(LibraryAreaTest, AStoreThatCantBeReadRefusesTheFirstShelf) {
  store_.reset();
  std::error_code ec;
  fs::remove(storage_.db.string() + "-wal", ec);
  fs::remove(storage_.db.string() + "-shm", ec);
  { std::ofstream(storage_.db, std::ios::trunc) << std::string(4096, 'x'); }
  first_shelf_body(*areas_);
  const auto view = value("library_shelf", {{"first", nullptr}});
  EXPECT_FALSE(view["loading"]);
  EXPECT_EQ(view["refused_reason"], "The library file is damaged.");
  EXPECT_FALSE(view["refused_details"].get<std::string>().empty());
}

TEST_F(LibraryAreaTest, EngineEventsBecomePageEvents) {
  two_albums();
  struct Case {
    EngineEvent event;
    bool open_failed;
    std::vector<std::string> names;
    std::vector<std::string> payloads;  // empty: not compared
  };
  using State = EngineEvent::ScanState::State;
  std::vector<Case> cases;
  cases.push_back({EngineEvent::Progress{"Reading tags", 3, 10, "a.flac"}, false, {"scan_progress"},
                   {R"({"stage":"Reading tags","done":3,"total":10,"item":"a.flac"})"}});
  cases.push_back({EngineEvent::ScanEnded{true, 4, std::nullopt}, false, {"scan_ended"},
                   {R"({"cancelled":true,"error":null,"files":4})"}});
  cases.push_back({EngineEvent::ScanEnded{false, 0, std::string("disk full")}, false, {"scan_ended"},
                   {R"({"cancelled":false,"error":"disk full","files":0})"}});
  cases.push_back({EngineEvent::ScanState{State::refused, "A scan is already running."}, false, {"scan_state"},
                   {R"({"state":"refused","why":"A scan is already running."})"}});
  cases.push_back({EngineEvent::ScanState{State::cancelling, "ignored"}, false, {"scan_state"},
                   {R"({"state":"cancelling","why":""})"}});
  cases.push_back({EngineEvent::Error{"boom"}, false, {"engine_error"}, {R"({"text":"boom"})"}});
  // Nobody asked for a removal here: the finished removal says nothing.
  cases.push_back({EngineEvent::LibraryNotice{EngineEvent::LibraryNotice::Removed{true, false, "Removed"}}, false, {}, {}});
  // No merge is waiting for its note.
  cases.push_back({EngineEvent::SaveStatus{false, "Merged"}, false, {}, {}});
  cases.push_back({EngineEvent::AlbumsCompared{"x"}, false, {}, {}});
  for (auto& c : cases) {
    const auto out = handle(std::move(c.event), c.open_failed);
    std::vector<std::string> names;
    for (const auto& e : out) names.push_back(e.name);
    EXPECT_EQ(names, c.names);
    for (std::size_t i = 0; i < c.payloads.size() && i < out.size(); ++i) EXPECT_EQ(out[i].payload, c.payloads[i]);
  }

  // New pictures: the cover cache goes first, and every pos of the old gen is stale.
  const auto before = gen();
  const auto old_pos = pos_of("Red");
  auto art = handle(EngineEvent::ArtChanged{});
  ASSERT_EQ(art.size(), 2u);
  EXPECT_EQ(art[0].form, UiEvent::Form::CoverCacheReset);
  EXPECT_EQ(art[1].payload, fmt::format(R"({{"gen":{}}})", before + 1));
  EXPECT_EQ(call("library_open_album", {{"gen", before}, {"pos", old_pos}}), "rejected \"stale\"");

  // While the library can't be opened an error refuses the shelf, unless
  // another refusal is shown already.
  auto refused = handle(EngineEvent::Error{"no such table: tracks"}, true);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].name, "library_refused");
  EXPECT_EQ(refused[1].name, "library_changed");
  const auto refused_gen = gen();
  EXPECT_EQ(handle(EngineEvent::Error{"no such table: tracks"}, true)[0].name, "library_refused");
  EXPECT_EQ(gen(), refused_gen + 1);
  EXPECT_EQ(handle(EngineEvent::Error{"something else"}, true)[0].name, "engine_error");
  EXPECT_EQ(value("library_shelf")["refused"], "no such table: tracks");

  // The same list again changes nothing; a new one reloads.
  auto status = std::make_shared<EngineStatus>();
  status->list = list_;
  EXPECT_TRUE(handle(AreaEvent{StatusChange{status, status}}).empty());
  EXPECT_EQ(reload(list_)[0].name, "library_changed");
  EXPECT_EQ(value("library_shelf")["total"], 2);
}

TEST_F(LibraryAreaTest, TheAlbumPanelReadsItsSongsFromTheLibrary) {
  two_albums();
  ASSERT_TRUE(store_->set_track_rating(ids_[1], 7));
  areas_->core.title_style.store(2);
  const auto g = gen();
  const auto blue = pos_of("Blue");
  const auto panel = value("library_open_album", {{"gen", g}, {"pos", blue}});
  EXPECT_EQ(panel["title"], "Blue");
  EXPECT_EQ(panel["meta"], "59:59");  // 60 + 3539 s; the 0 s song adds nothing
  EXPECT_EQ(panel["error"], "");
  EXPECT_FALSE(panel["merged"]);
  EXPECT_EQ(panel["fix_label"], "");
  ASSERT_EQ(panel["tracks"].size(), 3u);
  std::vector<std::string> rows;
  for (const auto& r : panel["tracks"]) {
    rows.push_back(fmt::format("{}|{}|{}|{}|{}|{}", r["n"].get<std::string>(), r["disc_head"].get<std::string>(),
                               r["title"].get<std::string>(), r["second"].get<std::string>(),
                               r["dur"].get<std::string>(), r["rating"].get<int>()));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"01|Disc 1|Intro||1:00|0", "02||Second \u00B7 Zweiter|Zweiter|58:59|7",
                                            "01|Disc 2|Encore||\u2014|0"}));
  EXPECT_EQ(panel["rating"]["note"], "auto: 3.5 from 1 track");
  EXPECT_EQ(panel["rating"]["half"], 7);
  EXPECT_EQ(value("library_shelf")["sel"], blue);

  // Picks, then a reload between opening and answering is stale.
  EXPECT_EQ(call("library_pick_track", {{"gen", g}, {"pos", blue}, {"row", 2}, {"shift", false}, {"ctrl", false}}),
            "[2]");
  EXPECT_EQ(call("library_pick_track", {{"gen", g}, {"pos", blue}, {"row", 3}, {"shift", false}, {"ctrl", false}}),
            "rejected \"stale\"");
  EXPECT_TRUE(value("library_open_album", {{"gen", g}, {"pos", blue}})["tracks"][2]["picked"]);
  EXPECT_EQ(call("library_clear_picked"), "null");
  EXPECT_FALSE(value("library_open_album", {{"gen", g}, {"pos", blue}})["tracks"][2]["picked"]);

  // Rating: 15 is kept at 10, 0 on the user's rating clears it.
  EXPECT_EQ(value("library_rate_album", {{"gen", g}, {"pos", blue}, {"half", 15}})["half"], 10);
  const auto cleared = value("library_rate_album", {{"gen", g}, {"pos", blue}, {"half", 0}});
  EXPECT_FALSE(cleared["manual"]);
  EXPECT_EQ(cleared["half"], 7);
  // 0 on a rating the user didn't set stores the one shown.
  EXPECT_TRUE(value("library_rate_album", {{"gen", g}, {"pos", blue}, {"half", 0}})["manual"]);

  EXPECT_EQ(value("library_track_ids", {{"gen", g}, {"pos", blue}, {"rows", {2, 0, 2, 99}}}),
            json({ids_[2], ids_[0], ids_[2]}));
  EXPECT_EQ(value("library_album_ids", {{"gen", g}, {"pos", blue}}), json({ids_[0], ids_[1], ids_[2]}));
  EXPECT_EQ(value("library_row_title", {{"gen", g}, {"pos", blue}, {"row", 1}}), "Second \u00B7 Zweiter");
  EXPECT_EQ(value("library_open_near", {{"gen", g}, {"idx", 2}}), json({blue, 2}));
  EXPECT_EQ(call("library_open_near", {{"gen", g + 1}, {"idx", 2}}), "rejected \"stale\"");
  EXPECT_EQ(call("library_playing_track"), "null");
  EXPECT_EQ(call("library_find_in_galaxy", {{"gen", g}, {"pos", blue}}),
            "rejected \"The galaxy is still being built. It appears in a moment.\"");

  const auto track = value("library_open_track", {{"gen", g}, {"pos", blue}, {"row", 1}});
  EXPECT_EQ(track["n"], "TRACK 02");
  EXPECT_EQ(track["meta"], "Ana \u00B7 Blue");
  EXPECT_EQ(track["stats"], json::parse(R"([{"v":"0","k":"plays"},{"v":"58:59","k":"length"},{"v":"FLAC","k":"format"}])"));
  EXPECT_EQ(call("library_open_track", {{"gen", g}, {"pos", blue}, {"row", 3}}), "rejected \"stale\"");
}

TEST_F(LibraryAreaTest, MergeRenameUndoAndTheirNotes) {
  two_albums();
  record_bodies();
  auto engine = start();
  const auto g = gen();
  const auto blue = pos_of("Blue"), red = pos_of("Red");

  EXPECT_EQ(value("library_merge_search", {{"gen", g}, {"pos", blue}, {"q", "  RE "}}).size(), 1u);
  EXPECT_EQ(value("library_merge_search", {{"gen", g}, {"pos", blue}, {"q", ""}})[0]["title"], "Red");
  EXPECT_EQ(call("library_merge", {{"gen", g}, {"pos", red}, {"target", red}}), "rejected \"stale\"");
  EXPECT_FALSE(value("library_rename_check", {{"gen", g}, {"pos", red}, {"text", "  Red "}}));
  EXPECT_TRUE(value("library_rename_check", {{"gen", g}, {"pos", red}, {"text", "Rouge"}}));
  EXPECT_EQ(call("library_rename", {{"gen", g}, {"pos", red}, {"text", " "}}), "rejected \"\"");

  EXPECT_EQ(value("library_merge", {{"gen", g}, {"pos", red}, {"target", blue}}), "Merged into \u201CBlue\u201D");
  // The shelf shows it at once, at the same place.
  EXPECT_EQ(value("library_shelf")["albums"][red]["title"], "Blue");
  EXPECT_EQ(value("library_rename", {{"gen", g}, {"pos", blue}, {"text", "Azure "}}), "Renamed to \u201CAzure\u201D");
  EXPECT_TRUE(ran_.wait_for(engine::kind::kMerge, 2));

  // The merge's outcome says nothing, the rename's neither, a failure always does.
  EXPECT_TRUE(handle(EngineEvent::SaveStatus{false, "ok"}).empty());
  const auto failed = handle(EngineEvent::SaveStatus{true, "locked"});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].payload, R"({"text":"locked","error":true,"undo":false})");
  // The failure dropped the undo note.
  EXPECT_EQ(call("library_undo_merge"), "false");

  EXPECT_EQ(value("library_rename", {{"gen", g}, {"pos", blue}, {"text", "Cyan"}}), "Renamed to \u201CCyan\u201D");
  EXPECT_EQ(call("library_undo_merge"), "true");
  EXPECT_EQ(call("library_undo_merge"), "false");
  EXPECT_TRUE(ran_.wait_for(engine::kind::kUnmerge, 1));
  EXPECT_TRUE(handle(EngineEvent::SaveStatus{false, "renamed"}).empty());
  const auto undone = handle(EngineEvent::SaveStatus{false, "Undone"});
  ASSERT_EQ(undone.size(), 1u);
  EXPECT_EQ(undone[0].payload, R"({"text":"Undone","error":false,"undo":false})");
  EXPECT_TRUE(handle(EngineEvent::SaveStatus{false, "nobody waits"}).empty());

  EXPECT_EQ(value("library_unmerge", {{"gen", g}, {"pos", blue}}), "Un-merging\u2026");
  EXPECT_EQ(handle(EngineEvent::SaveStatus{false, "Un-merged"}).size(), 1u);
  engine_stop(engine);

  // Without the store worker nothing is queued and no undo note is kept.
  EXPECT_EQ(call("library_rename", {{"gen", g}, {"pos", blue}, {"text", "Teal"}}), "rejected \"No library store\"");
  EXPECT_EQ(call("library_undo_merge"), "false");
}

TEST_F(LibraryAreaTest, RemovingAsksOnceAndConfirmsOnce) {
  two_albums();
  core::folders::set_write_into_files(true);
  const auto g = gen();
  const auto blue = pos_of("Blue");
  EXPECT_EQ(call("library_remove_ask", {{"gen", g}, {"pos", blue}, {"rows", json::array()}}), "rejected \"stale\"");

  const auto one = value("library_remove_ask", {{"gen", g}, {"pos", blue}, {"rows", {1}}});
  EXPECT_EQ(one["what"], "Second");
  EXPECT_EQ(one["summary"], "1 track \u00B7 1 KB");
  EXPECT_TRUE(one["can_trash"]);
  const auto whole = value("library_remove_ask", {{"gen", g}, {"pos", blue}, {"rows", nullptr}});
  EXPECT_EQ(whole["what"], "Blue \u00B7 Ana");
  EXPECT_EQ(whole["name"], "Blue");
  EXPECT_EQ(whole["summary"], "3 tracks \u00B7 1 KB");
  EXPECT_EQ(whole["ids"], json({ids_[0], ids_[1], ids_[2]}));

  // With writing into files off the bin isn't offered.
  core::folders::set_write_into_files(false);
  const auto off = value("library_remove_ask", {{"gen", g}, {"pos", blue}});
  EXPECT_FALSE(off["can_trash"]);
  EXPECT_EQ(off["trash_off"], engine::tags::kWriteFilesOff);

  // Another screen asked since: this screen's confirmation starts nothing.
  engine::tags::set_remove_prompt(engine::library::RemovalRequest{{ids_[3]}, {paths_[3]}, "Alone"});
  EXPECT_EQ(call("library_remove_confirm", {{"trash", false}, {"everywhere", false}}), "false");
  EXPECT_EQ(engine::tags::take_pending_removal()->label, "Alone");

  // Ask, cancel, confirm: nothing.
  value("library_remove_ask", {{"gen", g}, {"pos", blue}});
  EXPECT_EQ(call("library_remove_cancel"), "null");
  EXPECT_EQ(call("library_remove_confirm", {{"trash", false}, {"everywhere", false}}), "false");

  // Ask and confirm twice: one removal, then the page hears it finished. A
  // song that lives only on another device stays out of it.
  ASSERT_TRUE(store_->db().execute("UPDATE tracks SET status = 'remote' WHERE id = ?1", ids_[1]));
  EXPECT_EQ(value("library_remove_ask", {{"gen", g}, {"pos", blue}, {"rows", {0, 1}}})["ids"], json({ids_[0]}));
  EXPECT_EQ(call("library_remove_confirm", {{"trash", true}, {"everywhere", false}}), "true");
  EXPECT_EQ(call("library_remove_confirm", {{"trash", true}, {"everywhere", false}}), "false");
  const auto finished = next_event();
  const auto* notice = finished.get<EngineEvent::LibraryNotice>();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(eventually([] { return engine::file_moves_under_way() == 0; }));
  auto removed = handle(AreaEvent{finished});
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].name, "library_removed");
  EXPECT_NE(removed[0].payload.find("Removed 1 track from Tolvar."), std::string::npos) << removed[0].payload;
  // The file stayed: writing into files is off.
  EXPECT_TRUE(fs::exists(paths_[0]));
  EXPECT_TRUE(handle(AreaEvent{finished}).empty());
}

TEST_F(LibraryAreaTest, ScansRefuseUntilTheLibraryIsOpen) {
  EXPECT_EQ(call("library_scan"), "rejected \"The library isn't open yet.\"");
  const auto refused = next_event();
  ASSERT_TRUE(refused.get<EngineEvent::ScanState>());
  EXPECT_EQ(refused.get<EngineEvent::ScanState>()->why, "The library isn't open yet.");
  EXPECT_EQ(call("library_scan_cancel"), "null");
  const auto cancelling = next_event();
  ASSERT_TRUE(cancelling.get<EngineEvent::ScanState>());
  EXPECT_EQ(cancelling.get<EngineEvent::ScanState>()->state, EngineEvent::ScanState::State::cancelling);
}

}  // namespace
}  // namespace tolvar::ui

#include "ui/player/player_area.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/log.h"
#include "core/analysis/test_audio.h"
#include "engine/playback/eq.h"
#include "engine/playback/normalise.h"
#include "engine/playback/playback_test_support.h"
#include "platform/alsa/fake_host.h"
#include "core/store/store.h"
#include "ui/shell/areas.h"
#include "ui/shell/call_test_support.h"
#include "ui/shell/command_tasks.h"
#include "ui/shell/event_pump.h"
#include "ui/shell/outbox.h"

namespace tolvar::ui {
namespace {

namespace pb = engine::playback;
namespace fs = std::filesystem;
namespace audio = core::analysis::testing;

// The real engine on the fake output, with injected song lists.
class PlayerAreaTest : public pb::testing_support::WithDataFolder {
 protected:
  PlayerAreaTest() {
    base::detail::reset_log_path_for_test();
    base::set_log_path(data_);
    attach_outbox_sink(*areas_, [this](UiEvent e) {
      std::lock_guard hold(events_lock_);
      events_.push_back(std::move(e));
      events_cv_.notify_all();
    });
    area().set_engine_starter([this](auto normaliser, auto eq, auto events) {
      ++starts_;
      engine_ = pb::Player::start(std::move(normaliser), std::move(eq), std::move(events), host_);
      return std::static_pointer_cast<pb::PlayerControl>(engine_);
    });
  }
  ~PlayerAreaTest() override {
    if (engine_) engine_->shutdown_for_test();
    base::detail::reset_log_path_for_test();
  }

  PlayerArea& area() { return areas_->player; }

  std::string song(const std::string& name) {
    const fs::path p = dir_ / name;
    audio::write_wav(p, std::vector<float>(6000, 0.25f), 1000, 2);
    return p.string();
  }

  // Rows 0..n-1 with files, ids 100+row, display paths "Artist/Album".
  SharedSongList list_of(std::size_t n, std::int64_t first_id = 100) {
    auto list = std::make_shared<SongList>();
    for (std::size_t i = 0; i < n; ++i) {
      list->slots.push_back(song(fmt::format("s{}-{}.wav", first_id, i)));
      list->ids.push_back(first_id + static_cast<std::int64_t>(i));
      list->titles.push_back(fmt::format("Song {}", i));
      list->display_paths.push_back(fmt::format("Artist {}/Album", i));
    }
    list->total = n;
    return list;
  }

  std::optional<std::uint64_t> engine_entry() {
    engine_->ping();
    return engine_->status().entry;
  }

  std::vector<UiEvent> events() {
    std::lock_guard hold(events_lock_);
    return events_;
  }

  std::shared_ptr<Areas> areas_ = build_areas(std::make_shared<engine::EventChannel>(), std::nullopt, std::nullopt);
  std::shared_ptr<platform::alsa::FakeHost> host_ = std::make_shared<platform::alsa::FakeHost>();
  std::shared_ptr<pb::Player> engine_;
  int starts_ = 0;
  std::mutex events_lock_;
  std::vector<UiEvent> events_;
  std::condition_variable events_cv_;
};

TEST_F(PlayerAreaTest, NextWithoutSongListDoesNothingAndStartsNoEngine) {
  area().next(*areas_);
  area().prev(*areas_);
  EXPECT_EQ(starts_, 0);
  EXPECT_EQ(area().now_copy().entry, NowPlaying::Entry::None);
}

TEST_F(PlayerAreaTest, RowsWithoutTheirOwnFile) {
  auto list = std::make_shared<SongList>(*list_of(3));
  list->slots[1].reset();
  list->slots[2].reset();
  list->fallback_paths = std::vector<std::string>{"", song("moved.wav")};
  area().set_song_list(list, nullptr);

  // No file at all: loaded and shown, the engine isn't asked, the page hears why.
  ASSERT_TRUE(play_tracks(area(), *areas_, list, {2}).has_value());
  auto now = area().now_copy();
  EXPECT_EQ(now.entry, NowPlaying::Entry::Row);
  EXPECT_EQ(now.title, "Song 2");
  EXPECT_EQ(now.artist, "Artist 2");
  EXPECT_TRUE(now.missing);
  EXPECT_FALSE(engine_entry().has_value());
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "engine_error");
  EXPECT_EQ(sent[0].payload, R"({"text":"Can't play: Artist 2/Album · file not found"})");

  // The fallback path plays and the entry is marked missing.
  ASSERT_TRUE(play_tracks(area(), *areas_, list, {1}).has_value());
  EXPECT_TRUE(area().now_copy().missing);
  EXPECT_EQ(engine_entry(), 1u);
  EXPECT_EQ(events().size(), 1u);

  // Rows outside the list play nothing and say nothing.
  ASSERT_TRUE(play_tracks(area(), *areas_, list, {7}).has_value());
  EXPECT_EQ(area().now_copy().row, 1u);
}

TEST_F(PlayerAreaTest, PlayTracksFromAnotherScreen) {
  const auto list = list_of(5);
  area().set_song_list(list, nullptr);

  ASSERT_TRUE(play_tracks(area(), *areas_, list, {}).has_value());
  EXPECT_EQ(starts_, 0);

  ASSERT_TRUE(play_tracks(area(), *areas_, list, {3, 1, 4}).has_value());
  EXPECT_EQ(engine_entry(), 3u);
  EXPECT_EQ(area().queue_snapshot().upcoming, (std::vector<std::uint64_t>{1, 4}));

  ASSERT_TRUE(play_tracks(area(), *areas_, list, {2}).has_value());
  EXPECT_EQ(engine_entry(), 2u);
  EXPECT_TRUE(area().queue_snapshot().upcoming.empty());

  const auto other = list_of(5);
  const auto stale = play_tracks(area(), *areas_, other, {0});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().text(), "stale");
  EXPECT_EQ(engine_entry(), 2u);
  EXPECT_EQ(starts_, 1);
}

TEST_F(PlayerAreaTest, TheNowRecordNamesTheSongsShelfAlbum) {
  const auto list = list_of(3);
  area().set_song_list(list, nullptr);
  std::string cover;
  {
    // Row 2 sits in the shelf's second album.
    ShelfAlbum first, second;
    first.title = "One";
    first.tracks = {0, 1};
    second.title = "Two";
    second.tracks = {2};
    second.cover_paths = {"/m/two/01.flac"};
    std::lock_guard hold(areas_->library.shelf->lock);
    install(areas_->library.shelf->state, {first, second}, list);
    cover = album_cover_key(areas_->library.shelf->state, 1);
  }
  ASSERT_TRUE(play_tracks(area(), *areas_, list, {2}).has_value());
  const auto record = area().now_record(*areas_, true);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->album, 1u);
  EXPECT_EQ(record->cover_key, cover);
  EXPECT_EQ(record->gen, 1u);
}

TEST_F(PlayerAreaTest, QueueTracksKeepsTheGivenOrder) {
  struct Case {
    bool at_front;
    std::vector<std::uint64_t> upcoming;
  };
  for (const Case& c : {Case{true, {1, 2, 4}}, Case{false, {4, 1, 2}}}) {
    PlayerArea& a = area();
    const auto list = list_of(5);
    a.set_song_list(list, nullptr);
    a.clear_queue();
    a.take_queue_changed();
    EXPECT_EQ(a.queue_tracks({104}, false), 1u);
    EXPECT_EQ(a.queue_tracks({101, 999, 102}, c.at_front), 2u);  // 999 isn't in the list
    EXPECT_EQ(a.queue_snapshot().upcoming, c.upcoming);
    a.take_queue_changed();
    EXPECT_EQ(a.queue_tracks({998}, c.at_front), 0u);
    EXPECT_FALSE(a.take_queue_changed());
  }
}

TEST_F(PlayerAreaTest, ChangedTracksStopTheLoadedSongAndLeaveTheQueue) {
  const auto list = list_of(5);
  area().set_song_list(list, nullptr);
  ASSERT_TRUE(play_tracks(area(), *areas_, list, {0, 2, 3}).has_value());
  EXPECT_FALSE(area().refresh_rows({104}));
  EXPECT_EQ(engine_entry(), 0u);

  EXPECT_TRUE(area().refresh_rows({100, 103}));
  const auto now = area().now_copy();
  EXPECT_EQ(now.entry, NowPlaying::Entry::Gone);
  EXPECT_EQ(now.title, "Song 0");
  EXPECT_TRUE(now.rows.empty());
  EXPECT_FALSE(engine_entry().has_value());
  EXPECT_EQ(area().queue_snapshot().upcoming, (std::vector<std::uint64_t>{2}));

  // Next takes what is queued.
  area().next(*areas_);
  EXPECT_EQ(engine_entry(), 2u);
  EXPECT_EQ(area().now_copy().entry, NowPlaying::Entry::Row);
}

TEST_F(PlayerAreaTest, NewSongListsMoveOrDropTheLoadedSong) {
  const auto first = list_of(4);
  area().set_song_list(first, nullptr);
  ASSERT_TRUE(play_tracks(area(), *areas_, first, {2}).has_value());

  // The same songs in another order: the entry follows its song.
  auto moved = std::make_shared<SongList>(*first);
  std::swap(moved->slots[0], moved->slots[2]);
  std::swap(moved->ids[0], moved->ids[2]);
  std::swap(moved->titles[0], moved->titles[2]);
  area().set_song_list(moved, first);
  auto now = area().now_copy();
  EXPECT_EQ(now.entry, NowPlaying::Entry::Row);
  EXPECT_EQ(now.row, 0u);
  EXPECT_EQ(now.rows, (std::vector<std::uint64_t>{2, 0}));
  EXPECT_EQ(engine_entry(), 0u);

  // A list without it: gone, and the engine reports no entry.
  auto without = std::make_shared<SongList>(*moved);
  without->slots.erase(without->slots.begin());
  without->ids.erase(without->ids.begin());
  without->titles.erase(without->titles.begin());
  without->display_paths.erase(without->display_paths.begin());
  area().set_song_list(without, moved);
  now = area().now_copy();
  EXPECT_EQ(now.entry, NowPlaying::Entry::Gone);
  EXPECT_LT(static_cast<std::int32_t>(now.row), 0);
  EXPECT_FALSE(engine_entry().has_value());
  EXPECT_EQ(now.song_list, without);
}

TEST_F(PlayerAreaTest, EntryRowsKeepTheNewestSixteen) {
  auto list = list_of(2);
  area().set_song_list(list, nullptr);
  ASSERT_TRUE(play_tracks(area(), *areas_, list, {0}).has_value());
  for (int i = 0; i < 20; ++i) {
    auto swapped = std::make_shared<SongList>(*list);
    std::swap(swapped->slots[0], swapped->slots[1]);
    area().set_song_list(swapped, list);
    list = swapped;
  }
  const auto now = area().now_copy();
  EXPECT_EQ(now.rows.size(), kEntryRowsKept);
  EXPECT_EQ(now.rows.back(), now.row);
}

TEST_F(PlayerAreaTest, TimelineGenerationMustMatchTheGalaxy) {
  EXPECT_FALSE(area().check_timeline_gen(*areas_, 0).has_value());
  const auto list = list_of(2);
  area().set_song_list(list, nullptr);
  {
    std::lock_guard hold(areas_->galaxy.lock);
    areas_->galaxy.list = list;
    areas_->galaxy.gen = 5;
  }
  EXPECT_EQ(area().check_timeline_gen(*areas_, 5).value(), list);
  EXPECT_EQ(area().check_timeline_gen(*areas_, 4).error().text(), "stale");
  {
    std::lock_guard hold(areas_->galaxy.lock);
    areas_->galaxy.list = list_of(2, 500);
  }
  EXPECT_EQ(area().check_timeline_gen(*areas_, 5).error().text(), "stale");
}

// A galaxy event through the pump as the program runs it: the status change
// carries the star list to the player and the galaxy area.
TEST_F(PlayerAreaTest, GalaxyStatusBringsTheSongList) {
  auto snapshot = std::make_shared<engine::GalaxySnapshot>();
  const auto a = song("a.wav");
  snapshot->view.ids = {7, 8};
  snapshot->view.texts = {{"One", "Ana", "Ana/Blue", "/gone/one.wav"}, {"Two", "Bo", "Bo/Red", "/gone/two.wav"}};
  snapshot->view.audio_pos = {{0, 0, 0}, {1, 0, 0}};
  snapshot->view.text_pos = {{0, 0, 0}, {1, 0, 0}};
  snapshot->placed = 2;
  snapshot->extras.existing_files = {a, std::nullopt};
  snapshot->extras.original_titles = {{8, "Deux"}};
  auto publish = [&](std::shared_ptr<const engine::GalaxySnapshot> s, std::optional<std::int64_t> focus) {
    handle_engine_event(*areas_, engine::EngineEvent::Galaxy{false, focus, std::move(s)}, engine_event_table());
  };
  publish(snapshot, std::nullopt);
  const auto list = area().now_copy().song_list;
  ASSERT_TRUE(list);
  EXPECT_EQ(list->slots[0], a);
  EXPECT_EQ((*list->fallback_paths)[1], "/gone/two.wav");
  EXPECT_EQ((*list->second_titles)[1], "Deux");
  EXPECT_EQ(song_sub_line(*list, 0), "Ana \u00b7 Blue");
  auto galaxy = [&] {
    std::lock_guard hold(areas_->galaxy.lock);
    return std::tuple(areas_->galaxy.list, areas_->galaxy.gen, areas_->galaxy.playable);
  };
  EXPECT_EQ(galaxy(), std::tuple(list, 1u, std::vector<std::uint8_t>{1, 0}));
  {
    std::lock_guard hold(areas_->core.status_lock);
    ASSERT_TRUE(areas_->core.latest_status);
    EXPECT_EQ(areas_->core.latest_status->list, list);
  }
  ASSERT_TRUE(play_tracks(area(), *areas_, list, {0}).has_value());
  EXPECT_EQ(engine_entry(), 0u);

  // The same galaxy again (a new focus only) keeps the list object: the
  // player and the galaxy see no change, and what plays stays.
  publish(snapshot, 8);
  EXPECT_EQ(area().now_copy().song_list, list);
  EXPECT_EQ(std::get<1>(galaxy()), 1u);
  {
    std::lock_guard hold(areas_->core.status_lock);
    EXPECT_EQ(areas_->core.latest_status->focus, 8);
  }

  // A new galaxy where the playing song moved to row 1: the entry follows it.
  auto moved = std::make_shared<engine::GalaxySnapshot>(*snapshot);
  std::swap(moved->view.ids[0], moved->view.ids[1]);
  std::swap(moved->view.texts[0], moved->view.texts[1]);
  std::swap(moved->extras.existing_files[0], moved->extras.existing_files[1]);
  publish(moved, std::nullopt);
  const auto now = area().now_copy();
  ASSERT_NE(now.song_list, list);
  EXPECT_EQ(now.row, 1u);
  EXPECT_EQ(now.song_list->titles[1], "One");
  EXPECT_EQ(std::get<0>(galaxy()), now.song_list);
  EXPECT_EQ(std::get<1>(galaxy()), 2u);
  EXPECT_EQ(std::get<2>(galaxy()), (std::vector<std::uint8_t>{0, 1}));
}

// Commands through the player's dispatcher, answered by a recorder.
class PlayerCommandTest : public PlayerAreaTest {
 protected:
  PlayerCommandTest() {
    auto objects = std::make_shared<ShellObjects>();
    objects->areas = areas_;
    objects->tasks = tasks_;
    shell_ = objects;
    area().set_output_lister([] {
      return pb::OutputDeviceList{{{"hw:a", "Speaker A"}, {"hw:b", "Speaker B"}}, std::string("Speakers")};
    });
  }
  ~PlayerCommandTest() override { tasks_->stop(); }

  // The reply's body: JSON text, or the rejection's text as a JSON string.
  std::string run(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    testing::TestCall t(name, args, shell_);
    EXPECT_TRUE(dispatch_player(std::move(t.call))) << name;
    auto reply = t.responder->wait();
    if (!reply) return "(no reply)";
    return reply->form == Reply::Form::Rejection ? "rejected " + reply->body : reply->body;
  }

  std::shared_ptr<CommandTasks> tasks_ = std::make_shared<CommandTasks>(2);
  std::shared_ptr<const ShellObjects> shell_;
};

TEST_F(PlayerCommandTest, ArgumentErrorsAndUnknownNames) {
  const std::pair<std::string, nlohmann::json> cases[] = {
      {"player_timeline_play", {{"gen", 0}, {"kind", 300}, {"k", 0}, {"idx", 0}}},
      {"player_queue_remove", {{"gen", 0}, {"k", -1}, {"idx", 0}}},
      {"player_repeat", {{"repeat", 1.5}}},
      {"player_seek", nlohmann::json::object()},
  };
  for (const auto& [name, args] : cases) EXPECT_TRUE(run(name, args).starts_with("rejected ")) << name;
  EXPECT_NE(run("player_timeline_play", cases[0].second).find("expected u8"), std::string::npos);
  EXPECT_NE(run("player_queue_remove", cases[1].second).find("expected u64"), std::string::npos);
  testing::TestCall t("player_nowx", nlohmann::json::object(), shell_);
  EXPECT_FALSE(dispatch_player(std::move(t.call)));
  EXPECT_EQ(run("player_lyrics"), "rejected \"Tolvar can't do this yet.\"");
  EXPECT_EQ(run("player_share_open_track", {{"id", 3}}), "rejected \"Tolvar can't do this yet.\"");
}

TEST_F(PlayerCommandTest, StaleAnswers) {
  const auto list = list_of(3);
  area().set_song_list(list, nullptr);
  {
    std::lock_guard hold(areas_->galaxy.lock);
    areas_->galaxy.list = list;
    areas_->galaxy.gen = 4;
  }
  ASSERT_TRUE(play_tracks(area(), *areas_, list, {0, 2}).has_value());
  const std::pair<std::string, nlohmann::json> stale[] = {
      {"player_timeline_play", {{"gen", 3}, {"kind", 1}, {"k", -1}, {"idx", 1}}},
      {"player_timeline_play", {{"gen", 4}, {"kind", 1}, {"k", -1}, {"idx", 9}}},
      {"player_queue_remove", {{"gen", 3}, {"k", 0}, {"idx", 2}}},
      {"player_queue_remove", {{"gen", 4}, {"k", 0}, {"idx", 1}}},
      {"player_queue_remove", {{"gen", 4}, {"k", 5}, {"idx", 2}}},
      {"player_rate", {{"id", 101}, {"half", 6}}},
      {"player_output_pick", {{"id", "hw:zz"}}},
  };
  for (const auto& [name, args] : stale) EXPECT_EQ(run(name, args), "rejected \"stale\"") << name << args.dump();
  EXPECT_EQ(engine_entry(), 0u);
  EXPECT_EQ(area().queue_snapshot().upcoming, (std::vector<std::uint64_t>{2}));

  // A kind that names no song row does nothing at all.
  EXPECT_EQ(run("player_timeline_play", {{"gen", 3}, {"kind", 0}, {"k", -1}, {"idx", 1}}), "null");
  EXPECT_EQ(run("player_timeline_play", {{"gen", 4}, {"kind", 3}, {"k", 0}, {"idx", 2}}), "null");
  EXPECT_EQ(engine_entry(), 2u);
  EXPECT_TRUE(area().queue_snapshot().upcoming.empty());
}

TEST_F(PlayerCommandTest, TransportAndSettingsReplies) {
  const auto list = list_of(3);
  area().set_song_list(list, nullptr);
  EXPECT_EQ(run("player_now"), "null");
  EXPECT_EQ(run("player_repeat", {{"repeat", 7}}), "2");
  EXPECT_EQ(area().repeat(), 2);
  EXPECT_EQ(view_json()["repeat"], 2);
  EXPECT_EQ(run("player_volume", {{"v", 1.5}}), "1");
  EXPECT_EQ(run("player_controls_hint"), "true");
  EXPECT_EQ(run("player_controls_hint"), "false");

  EXPECT_EQ(area().queue_tracks({101}, false), 1u);
  EXPECT_EQ(run("player_next"), "null");
  ASSERT_EQ(engine_entry(), 1u);
  const auto now = nlohmann::json::parse(run("player_now"));
  EXPECT_EQ(now["title"], fmt::format("Song {}", *engine_entry()));
  const auto page = nlohmann::json::parse(run("player_page"));
  EXPECT_EQ(page["repeat"], 2);
  EXPECT_EQ(page["sub"], "Artist 1/Album");  // without an artist column, the whole path

  const auto eq = nlohmann::json::parse(run("player_eq_preset", {{"i", 1}}));
  EXPECT_EQ(eq["preset"], 1);
  EXPECT_EQ(eq["on"], true);
  EXPECT_EQ(view_json()["eq"]["on"], true);
  EXPECT_EQ(nlohmann::json::parse(run("player_eq_preset", {{"i", 9}}))["preset"], 1);
  EXPECT_EQ(nlohmann::json::parse(run("player_eq_norm", {{"mode", 5}}))["norm_mode"], 2);

  const auto colours = nlohmann::json::parse(run("player_colours"));
  EXPECT_EQ(colours["cover"], false);
  EXPECT_TRUE(colours["key"].is_null());
}

TEST_F(PlayerCommandTest, RatingThePlayingSongGoesToTheLibrary) {
  const auto db = dir_ / "library.db";
  std::int64_t id = 0;
  {
    auto store = core::store::Store::open(db);
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(store->db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, ?2, ?3, ?4)",
                                    std::string("/m/a.flac"), std::int64_t{1}, std::int64_t{1},
                                    std::string("tagged")));
    id = store->db().last_insert_rowid();
  }
  areas_->core.library_db = db;
  const auto list = list_of(2, id);
  area().set_song_list(list, nullptr);
  ASSERT_TRUE(play_tracks(area(), *areas_, list, {0}).has_value());
  EXPECT_EQ(run("player_rate", {{"id", id}, {"half", 14}}), "10");  // clamped to five stars
  EXPECT_EQ(nlohmann::json::parse(run("player_page"))["rating"], 10);
  EXPECT_EQ(run("player_rate", {{"id", id}, {"half", 3}}), "3");
  EXPECT_EQ(run("player_rate", {{"id", id + 1}, {"half", 3}}), "rejected \"stale\"");
}

TEST_F(PlayerCommandTest, OutputChooserListsThenPicks) {
  const auto first = nlohmann::json::parse(run("player_output_open"));
  EXPECT_EQ(first["loading"], true);
  // The listing thread's view follows as an event.
  {
    std::unique_lock hold(events_lock_);
    ASSERT_TRUE(events_cv_.wait_for(hold, std::chrono::seconds(30), [&] {
      return std::ranges::any_of(events_, [](const UiEvent& e) { return e.name == "player_output"; });
    }));
  }
  const auto view = area().output_view();
  ASSERT_FALSE(view.loading);
  ASSERT_EQ(view.rows.size(), 3u);
  EXPECT_EQ(view.rows[1].id, "hw:a");
  const auto picked = nlohmann::json::parse(run("player_output_pick", {{"id", "hw:b"}}));
  EXPECT_EQ(picked["rows"][2]["current"], true);
  EXPECT_EQ(view_json()["output_device"]["id"], "hw:b");
}

}  // namespace
}  // namespace tolvar::ui

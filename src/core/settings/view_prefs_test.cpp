#include "core/settings/view_prefs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "base/testing/files.h"
#include "base/whole_file.h"
#include "core/folders/folder_state.h"
#include "core/settings/settings_sync.h"
#include "core/settings/settings_test_support.h"
#include "core/settings/ui_prefs.h"

namespace tolvar::core::settings {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test_support::read_file;
using test_support::write_file;

class ViewPrefs : public testing_support::WithSettingsFolder {
 protected:
  fs::path view() const { return data_ / "view.json"; }
  json on_disk() const { return json::parse(read_file(view())); }
};

TEST_F(ViewPrefs, NullIsStoredAndOnlyNoValueRemoves) {
  ASSERT_TRUE(view_pref_write("a", json()));
  ASSERT_TRUE(view_pref_write("b", json("5")));
  ASSERT_TRUE(view_pref_write("c", json(-3)));
  EXPECT_EQ(view_pref("a"), json());
  EXPECT_EQ(view_pref_number("a"), std::nullopt);
  EXPECT_EQ(view_pref_number("b"), std::nullopt);  // a text that looks like a number
  EXPECT_EQ(view_pref_number("c"), -3.0);
  ASSERT_TRUE(view_pref_write("a", std::nullopt));
  EXPECT_EQ(view_pref("a"), std::nullopt);
  // Pretty-printed, keys ascending, no line break at the end.
  EXPECT_EQ(read_file(view()), "{\n  \"b\": \"5\",\n  \"c\": -3\n}");
}

TEST_F(ViewPrefs, NumbersAreWidenedFloatsAndNonFiniteIsNull) {
  set_view_pref_number("volume", 0.8f);
  set_view_pref_number("star_size", std::nanf(""));
  set_view_pref_number("spread", INFINITY);
  EXPECT_EQ(read_file(view()), "{\n  \"spread\": null,\n  \"star_size\": null,\n  \"volume\": 0.800000011920929\n}");
}

TEST_F(ViewPrefs, SpecialKeysSetTheirSwitchesEvenWithoutADataFolder) {
  const struct {
    const char* key;
    std::optional<json> value;
    bool write_into_files;
  } writes[] = {
      {"todo.write_files", json(false), false}, {"todo.write_files", json(true), true},
      {"todo.write_files", json(0), false},     {"todo.write_files", json(0.0), true},
      {"todo.write_files", json(" off "), false}, {"todo.write_files", json("\tfalse\n"), false},
      {"todo.write_files", json("0"), false},   {"todo.write_files", json("no"), true},
      {"todo.write_files", json(), true},       {"todo.write_files", json(1u), true},
      {"todo.write_files", json(0u), false},    {"todo.write_files", std::nullopt, true},
  };
  for (bool with_folder : {true, false}) {
    base::MapEnv none;  // no TOLVAR_DATA, no HOME
    if (!with_folder) detail::set_settings_env_for_tests(&none);
    for (const auto& w : writes) {
      folders::set_write_into_files(!w.write_into_files);
      EXPECT_TRUE(view_pref_write(w.key, w.value));
      EXPECT_EQ(folders::write_into_files(), w.write_into_files) << (w.value ? w.value->dump() : "none");
    }
    ASSERT_TRUE(view_pref_write("protected_folders", json::array({"/a", "", "  ", 7, "/b"})));
    EXPECT_EQ(folders::loaded_protected_folders(), (std::vector<std::string>{"/a", "/b"}));
    ASSERT_TRUE(view_pref_write("protected_folders", std::nullopt));
    EXPECT_EQ(folders::loaded_protected_folders(), std::vector<std::string>{});
    if (!with_folder) {
      EXPECT_EQ(view_pref("protected_folders"), std::nullopt);
      detail::set_settings_env_for_tests(&folder_.env());
    }
  }
}

TEST_F(ViewPrefs, AFileThatIsNoObjectIsKeptAsBrokenThenReplaced) {
  for (const char* text : {"[1, 2]", "{\"a\": ", "\"x\""}) {
    fs::create_directories(data_);
    write_file(view(), text);
    EXPECT_EQ(view_prefs_all(), json::object());
    ASSERT_TRUE(view_pref_write("new", json(1)));
    EXPECT_EQ(on_disk(), (json{{"new", 1}}));
    EXPECT_EQ(read_file(data_ / "view.json.broken"), text);
  }
}

TEST_F(ViewPrefs, AFileThatCantBeReadFailsTheWriteUntouched) {
  // A folder in the file's place can't be read, even by root.
  fs::create_directories(view() / "inside");
  EXPECT_EQ(view_pref("a"), std::nullopt);
  auto r = view_pref_write("a", json(1));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().chain().find("couldn't read"), std::string::npos) << r.error().chain();
  EXPECT_TRUE(fs::is_directory(view() / "inside"));
  EXPECT_TRUE(view_prefs_unreadable());
}

TEST_F(ViewPrefs, ReadsFollowChangesMadeBehindTheCache) {
  ASSERT_TRUE(view_pref_write("k", json(1)));
  EXPECT_EQ(view_pref("k"), json(1));
  write_file(view(), R"({"k": 2})");
  // The modification time differs to the nanosecond on any file system we run on;
  // set it explicitly so a coarse clock can't hide the change.
  fs::last_write_time(view(), fs::last_write_time(view()) + std::chrono::seconds(5));
  EXPECT_EQ(view_pref("k"), json(2));
}

TEST_F(ViewPrefs, ConcurrentWritersKeepEveryKeyAndReadersNeverFail) {
  std::atomic<bool> done{false};
  std::atomic<int> failed_reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (!view_prefs_all().is_object()) failed_reads++;
      auto text = base::read_whole_file(view());
      if (text && !json::accept(*text)) failed_reads++;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failed_writes{0};
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        if (!view_pref_write("t" + std::to_string(t) + "." + std::to_string(i), json(i))) failed_writes++;
    });
  }
  for (auto& w : writers) w.join();
  done.store(true);
  reader.join();
  EXPECT_EQ(failed_writes.load(), 0);
  EXPECT_EQ(failed_reads.load(), 0);
  EXPECT_EQ(view_prefs_all().size(), 1600u);
  EXPECT_EQ(on_disk().size(), 1600u);
}

TEST_F(ViewPrefs, AccountHoldWritesOnlyAChange) {
  set_account_hold(false);  // off and nothing stored: no file
  EXPECT_FALSE(fs::exists(view()));
  set_account_hold(true);
  EXPECT_TRUE(folders::account_hold());
  EXPECT_EQ(view_pref("account_hold"), json(true));
  set_account_hold(false);
  EXPECT_FALSE(folders::account_hold());
  EXPECT_EQ(view_pref("account_hold"), json(false));
}

class SyncNotes : public testing_support::WithSettingsFolder {
 protected:
  SyncNotes() {
    SettingsSyncHooks h;
    h.is_synced = [](std::string_view section, std::string_view key) {
      return !(section == "set:view" && (key == "volume" || key == "settings_sync"));
    };
    h.record_notes = [this](const std::vector<SettingNote>& notes) {
      std::pair<std::size_t, std::optional<base::Error>> out{0, std::nullopt};
      for (const auto& n : notes) {
        if (busy_) {
          out.second = base::Error("database is locked");
          return out;
        }
        recorded_.push_back(n);
        ++out.first;
      }
      return out;
    };
    h.read_rows = [this]() -> base::Result<SyncedSettingRows> { return SyncedSettingRows{"me", rows_}; };
    install_settings_sync_hooks(std::move(h));
    set_signed_in(true);
  }

  std::vector<SettingNote> recorded_;
  std::vector<SyncedSettingRow> rows_;
  bool busy_ = false;
};

TEST_F(SyncNotes, NotesFollowTheRules) {
  set_view_pref("volume", json(0.5));          // device-local
  set_view_pref("spread", json(1));
  set_view_pref("spread", json(2));            // the later value wins
  set_view_pref("graph", std::nullopt);        // a removal travels as no value
  {
    ApplyingSettings applying;
    set_view_pref("pulse", json(1));           // received from elsewhere
  }
  flush_settings_notes();
  EXPECT_EQ(recorded_, (std::vector<SettingNote>{{"set:view", "graph", std::nullopt}, {"set:view", "spread", json(2)}}));

  recorded_.clear();
  set_settings_sync(false);
  set_view_pref("spread", json(3));
  set_signed_in(false);
  set_settings_sync(true);
  set_view_pref("spread", json(4));
  flush_settings_notes();
  EXPECT_TRUE(recorded_.empty());
}

TEST_F(SyncNotes, ABusyStoreKeepsTheRestUnlessNewerNotesCame) {
  set_view_pref("a", json(1));
  set_view_pref("b", json("older"));
  busy_ = true;
  ::testing::internal::CaptureStderr();
  flush_settings_notes();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("settings sync: store busy, retrying (database is locked)"),
            std::string::npos);
  set_view_pref("b", json("newer"));
  requeue_settings_notes({{"set:view", "b", json("oldest")}}, base::Error("x"));
  busy_ = false;
  flush_settings_notes();
  EXPECT_EQ(recorded_, (std::vector<SettingNote>{{"set:view", "a", json(1)}, {"set:view", "b", json("newer")}}));
}

TEST_F(SyncNotes, ReceivedValuesAreWrittenOnceAndNeverOverLocalNotes) {
  ASSERT_TRUE(view_pref_write("same", json(1)));
  set_view_pref("mine", json("local"));
  rows_ = {{"set:view", "mine", 5, "other", json("remote")},  {"set:view", "own", 6, "me", json(1)},
           {"set:view", "same", 7, "other", json(1)},         {"set:view", "spread", 8, "other", json(2)},
           {"set:view", "volume", 9, "other", json(0.1)},     {"set:ui", "accent", 10, "other", json(3)},
           {"set:sources", "x", 11, "other", json(true)}};
  const auto applied = apply_synced_settings();
  EXPECT_EQ(applied.written, (std::vector<std::pair<std::string, std::string>>{{"set:view", "spread"}, {"set:ui", "accent"}}));
  ASSERT_EQ(applied.other_rows.size(), 1u);
  EXPECT_EQ(view_pref("spread"), json(2));
  EXPECT_EQ(view_pref("mine"), json("local"));
  EXPECT_EQ(view_pref("own"), std::nullopt);
  EXPECT_EQ(ui_prefs(data_).accent, 3);
  // Applying wrote no notes of its own; the local one is still waiting.
  flush_settings_notes();
  EXPECT_EQ(recorded_, (std::vector<SettingNote>{{"set:view", "mine", json("local")}}));
  // The same rows again are passed over.
  EXPECT_TRUE(apply_synced_settings().written.empty());
}

class UiPrefsFile : public testing_support::WithSettingsFolder {};

TEST_F(UiPrefsFile, DecodesEveryMemberWithItsDefault) {
  const struct {
    const char* text;
    UiPrefs want;
  } cases[] = {
      {"", {}},
      {"[1]", {}},
      {R"({"new_inbox": false})", {}},
      {R"({"new_inbox": false, "new_inbox_on": 0})", {.new_inbox = false}},
      {R"({"accent": 9})", {.accent = 5}},
      {R"({"accent": -3})", {.accent = 0}},
      {R"({"accent": 2.0})", {.accent = 0}},
      {R"({"accent": 4294967299})", {.accent = 3}},  // cut to 32 bits
      {R"({"start_in": 7})", {.start_in = 1}},
      {R"({"start_in": 0.5})", {.start_in = 0}},
      {R"({"title_lang": "English"})", {}},
      {R"({"title_lang": "both"})", {.title_lang = TitleLang::both}},
      {R"({"title_lang": "original", "file_inbox": "no", "musicbrainz": true})",
       {.title_lang = TitleLang::original, .musicbrainz = true}},
  };
  fs::create_directories(data_);
  for (const auto& c : cases) {
    write_file(data_ / "ui.json", c.text);
    auto want = c.want;
    want.path = data_ / "ui.json";
    EXPECT_EQ(ui_prefs(data_), want) << c.text;
  }
  EXPECT_EQ(ui_prefs(std::nullopt), UiPrefs{});
}

TEST_F(UiPrefsFile, SavingNotesOnlyChangedSyncedMembers) {
  std::vector<SettingNote> recorded;
  SettingsSyncHooks h;
  h.is_synced = [](std::string_view, std::string_view) { return true; };
  h.record_notes = [&](const std::vector<SettingNote>& notes) {
    recorded.insert(recorded.end(), notes.begin(), notes.end());
    return std::pair<std::size_t, std::optional<base::Error>>{notes.size(), std::nullopt};
  };
  install_settings_sync_hooks(std::move(h));
  set_signed_in(true);
  fs::create_directories(data_);
  write_file(data_ / "ui.json", R"({"start_in": 2, "unknown": 1})");
  auto p = ui_prefs(data_);
  p.musicbrainz = true;
  save_ui_prefs(p);
  flush_settings_notes();
  EXPECT_TRUE(recorded.empty());  // start_in 2 decodes as 1: not a change
  EXPECT_EQ(json::parse(read_file(data_ / "ui.json")),
            (json{{"accent", 0}, {"file_inbox", true}, {"musicbrainz", true}, {"new_inbox", true},
                  {"new_inbox_on", true}, {"start_in", 1}, {"title_lang", "english"}}));
  p.accent = 2;
  save_ui_prefs(p);
  flush_settings_notes();
  EXPECT_EQ(recorded, (std::vector<SettingNote>{{"set:ui", "accent", json(2)}}));
}

}  // namespace
}  // namespace tolvar::core::settings

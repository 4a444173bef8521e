#include "meta/services/lookup_helpers.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "base/testing/files.h"
#include "core/store/store.h"
#include "meta/services/http_client.h"

namespace tolvar::meta::services {
namespace {

namespace fs = std::filesystem;

TEST(LookupHelpers, SiblingReleaseLabels) {
  const std::vector<std::string> skip = {"r-skip"};
  struct Case {
    const char* release;
    std::optional<std::pair<std::string, std::string>> entry;
  };
  const std::vector<Case> cases = {
      {R"({"id":"r-skip","date":"1999"})", std::nullopt},
      {R"({"id":"r1","date":"1999","disambiguation":""})", std::pair<std::string, std::string>{"r1", "1999"}},
      {R"({"id":"r2","date":"2001-02","country":"GB","disambiguation":"remaster"})",
       std::pair<std::string, std::string>{"r2", "2001-02 GB remaster"}},
      {R"({"id":"r3","country":7})", std::pair<std::string, std::string>{"r3", ""}},
      {R"({"id":5})", std::nullopt},
      {R"({"date":"1999"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sibling_release_entry(nlohmann::json::parse(c.release), skip), c.entry) << c.release;
}

TEST(LookupHelpers, SmallTests) {
  for (const char* p : {"Song.FLAC", "x.Opus", "a.wv", "/m/b.ape"}) EXPECT_TRUE(is_audio_path(p)) << p;
  for (const char* p : {"cover.jpg", "notes", "a.mp3.part", "song.alac"}) EXPECT_FALSE(is_audio_path(p)) << p;

  const std::map<std::string, std::vector<std::string>> values = {{"k", {"b", "a", "b", "a", "c"}}, {"j", {"x", "y"}},
                                                                  {"p", {"ab", "a", "ab", "a", "ab"}}};
  EXPECT_EQ(most_common_value(values, "k"), "a");
  EXPECT_EQ(most_common_value(values, "j"), std::nullopt);
  EXPECT_EQ(most_common_value(values, "p"), "ab");
  EXPECT_EQ(most_common_value(values, "none"), std::nullopt);

  EXPECT_EQ(todo_rule_key(todo::IssueKind::album_split), "todo.rule.album_split");
  EXPECT_EQ(todo_rule_key(todo::IssueKind::missing_tracks), "todo.rule.missing_tracks");

  EXPECT_TRUE(lies_directly_in("/m/a/", "/m/a/s.mp3"));
  EXPECT_TRUE(lies_directly_in("/m/./a", "/m/a/s.mp3"));
  EXPECT_FALSE(lies_directly_in("/m", "/m/a/s.mp3"));
  EXPECT_FALSE(lies_directly_in("/m", "s.mp3"));

  const std::vector<std::int64_t> first = {1, 2}, second = {3};
  EXPECT_TRUE(id_in_either_list(first, second, 3));
  EXPECT_FALSE(id_in_either_list(first, second, 4));

  EXPECT_EQ(http_agent_60s().agent.timeout, std::chrono::seconds(60));
  EXPECT_EQ(http_agent(std::chrono::seconds(15)).agent.user_agent, std::string(kUserAgent));
}

TEST(LookupHelpers, TracksAndFilesFromTheRealStore) {
  const fs::path dir = fs::temp_directory_path() / ("tolvar-lookup-helpers-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto store = core::store::Store::open(dir / "library.db");
  ASSERT_TRUE(store) << store.error().chain();
  ASSERT_TRUE(store->db().execute(
      "INSERT INTO tracks (path, size, mtime, status, title, artist) VALUES ('/M/Inbox/new/a.mp3', 1, 1, 'new', 'T', "
      "'A')"));
  const auto id = store->db().last_insert_rowid();
  EXPECT_TRUE(track_under_folder_filter(*store, "/m/inbox", "/m/inbox/new", true, id));
  EXPECT_FALSE(track_under_folder_filter(*store, "/m/inbox", "/m/inbox/new", false, id));
  EXPECT_FALSE(track_under_folder_filter(*store, "/m/in", "/x", true, id));  // whole names only
  EXPECT_FALSE(track_under_folder_filter(*store, "/m", "/x", true, id + 1));
  auto texts = track_catalogue_texts(*store, id);
  ASSERT_TRUE(texts);
  EXPECT_EQ(*texts, (std::array<std::string, 7>{"", "", "", "T", "A", "", ""}));
  EXPECT_FALSE(track_catalogue_texts(*store, id + 1));

  test_support::write_file(dir / "f.mp3", "12345");
  auto facts = regular_file_facts(dir / "f.mp3");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->size, 5u);
  EXPECT_FALSE(regular_file_facts(dir));
  EXPECT_FALSE(regular_file_facts(dir / "missing"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tolvar::meta::services

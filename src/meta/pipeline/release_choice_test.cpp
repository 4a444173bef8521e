#include "meta/pipeline/release_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tolvar::meta::pipeline {
namespace {

using nlohmann::json;

// Release answers by id; a fetch of an id it lacks fails. Every fetch is logged.
struct Catalogue {
  std::map<std::string, json> releases;
  std::vector<std::string> fetched;
  ReleaseFetch fetch() {
    return [this](std::string_view id) -> base::Result<ReleaseAnswer> {
      fetched.emplace_back(id);
      auto it = releases.find(std::string(id));
      if (it == releases.end()) return base::fail("not found");
      return std::make_shared<const json>(it->second);
    };
  }
};

json release(const std::string& id, const std::string& status, const std::vector<std::string>& recordings) {
  json tracks = json::array();
  for (std::size_t i = 0; i < recordings.size(); ++i) {
    tracks.push_back({{"position", i + 1}, {"recording", {{"id", recordings[i]}}}});
  }
  return {{"id", id}, {"status", status}, {"media", json::array({{{"tracks", tracks}}})}};
}

// One entry of a recording answer's "releases".
json listed(const std::string& id, const std::string& title, int tracks, const std::string& group = "",
            const std::string& status = "Official", const std::string& date = "") {
  json entry = {{"id", id}, {"title", title}, {"status", status},
                {"media", json::array({{{"track-count", tracks}}})}};
  entry["release-group"] = {{"id", group.empty() ? "g-" + id : group}};
  if (!date.empty()) entry["date"] = date;
  return entry;
}

RecordingMatch song(const std::string& recording, json releases, std::optional<std::string> album = std::nullopt) {
  RecordingMatch m;
  m.recording_id = recording;
  m.answer = {{"id", recording}, {"releases", std::move(releases)}};
  m.album = std::move(album);
  return m;
}

std::string id_of(const ReleaseAnswer& answer) { return answer ? answer->value("id", "") : "none"; }

TEST(AlbumReleaseChoice, MemoFetchesOnceAndNeverKeepsFailures) {
  Catalogue cat;
  cat.releases["a"] = release("a", "Official", {"r1"});
  ReleaseMemo memo;
  const auto fetch = cat.fetch();
  EXPECT_EQ(id_of(release_memo(memo, fetch, "a")), "a");
  EXPECT_EQ(id_of(release_memo(memo, fetch, "a")), "a");
  EXPECT_EQ(id_of(release_memo(memo, fetch, "gone")), "none");
  EXPECT_EQ(id_of(release_memo(memo, fetch, "gone")), "none");
  EXPECT_EQ(cat.fetched, (std::vector<std::string>{"a", "gone", "gone"}));
  EXPECT_EQ(memo.size(), 1u);
}

TEST(AlbumReleaseChoice, BatchAlbumTitle) {
  struct Case {
    const char* name;
    std::vector<TagItem> items;
    std::optional<std::string> expected;
  };
  const json ab = json::array({listed("1", "Alpha", 3), listed("2", "Beta", 3)});
  const std::vector<Case> cases = {
      {"one song lists nothing twice", {{0, song("r1", ab)}}, std::nullopt},
      {"two releases of one title count once",
       {{0, song("r1", json::array({listed("1", "Alpha", 3), listed("2", "Alpha", 3)}))},
        {1, song("r2", json::array({listed("3", "Beta", 3)}))}},
       std::nullopt},
      {"an album breaks a listing tie",
       {{0, song("r1", ab)}, {1, song("r2", ab)}, {2, song("r3", ab, "Beta")}},
       "Beta"},
      {"the smaller title wins a full tie", {{0, song("r1", ab)}, {1, song("r2", ab)}}, "Alpha"},
      {"the higher listing wins over albums",
       {{0, song("r1", ab, "Beta")}, {1, song("r2", json::array({listed("1", "Alpha", 3)}))}},
       "Alpha"},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> group;
    for (std::size_t i = 0; i < c.items.size(); ++i) group.push_back(i);
    EXPECT_EQ(batch_album_title(group, c.items), c.expected) << c.name;
  }
}

TEST(AlbumReleaseChoice, FirstFittingReleaseNeedsHalfTheSongs) {
  Catalogue cat;
  cat.releases["one"] = release("one", "Official", {"r1", "x", "y", "z"});
  cat.releases["two"] = release("two", "Official", {"r1", "r2", "y", "z"});
  std::vector<RecordingMatch> songs = {song("r1", json::array()), song("r2", json::array()),
                                       song("r3", json::array()), song("r4", json::array())};
  ReleaseMemo memo;
  EXPECT_EQ(id_of(first_fitting_release({"gone", "one", "two"}, songs, {}, memo, cat.fetch())), "two");
  EXPECT_EQ(id_of(first_fitting_release({"one"}, songs, {}, memo, cat.fetch())), "none");
  EXPECT_EQ(id_of(first_fitting_release({"one", "two"}, {}, {}, memo, cat.fetch())), "none");
}

TEST(AlbumReleaseChoice, SmallGroupsAndSharedReleases) {
  Catalogue cat;
  const json both = json::array({listed("shared", "Album", 2)});
  ReleaseMemo memo;
  EXPECT_EQ(id_of(choose_album_release({song("r1", both)}, {}, {}, {}, memo, cat.fetch())), "none");
  EXPECT_TRUE(cat.fetched.empty());

  const std::vector<RecordingMatch> songs = {song("r1", both), song("r2", both)};
  cat.releases["shared"] = release("shared", "Official", {"r1", "r2"});
  EXPECT_EQ(id_of(choose_album_release(songs, {}, {}, {}, memo, cat.fetch())), "shared");
  ReleaseMemo fresh;
  cat.releases["shared"] = release("shared", "Official", {"r1", "other"});
  EXPECT_EQ(id_of(choose_album_release(songs, {}, {}, {}, fresh, cat.fetch())), "none");
}

TEST(AlbumReleaseChoice, OfficialWinsWithHalfTheAgreement) {
  struct Case {
    std::size_t official_holds;
    std::string expected;
  };
  for (const Case& c : {Case{6, "official"}, Case{5, "promo"}}) {
    Catalogue cat;
    std::vector<RecordingMatch> songs;
    std::vector<std::string> all;
    std::vector<std::string> some;
    for (std::size_t i = 0; i < 12; ++i) {
      const std::string r = "r" + std::to_string(i);
      all.push_back(r);
      if (i < c.official_holds) some.push_back(r);
      songs.push_back(song(r, json::array({listed("official", "Album", 12, "g1"),
                                           listed("promo", "Album", 12, "g2", "Promotion")})));
    }
    cat.releases["promo"] = release("promo", "Promotion", all);
    cat.releases["official"] = release("official", "Official", some);
    ReleaseMemo memo;
    EXPECT_EQ(id_of(choose_album_release(songs, {}, {}, {}, memo, cat.fetch())), c.expected) << c.official_holds;
  }
}

TEST(AlbumReleaseChoice, EditionsOfOneGroupGiveOneCandidate) {
  Catalogue cat;
  std::vector<RecordingMatch> songs;
  for (int i = 0; i < 10; ++i) {
    json releases = json::array({listed("ed-b", "Album", 10, "g"), listed("ed-a", "Album", 10, "g")});
    if (i < 7) releases.push_back(listed("ed-c", "Album", 10, "g"));
    songs.push_back(song("r" + std::to_string(i), releases));
  }
  ReleaseMemo memo;
  EXPECT_EQ(id_of(choose_album_release(songs, {}, {}, {}, memo, cat.fetch())), "none");
  EXPECT_EQ(cat.fetched, (std::vector<std::string>{"ed-a"}));
}

TEST(AlbumReleaseChoice, AFailedPreferredFetchUsesUpItsPlace) {
  Catalogue cat;
  cat.releases["p2"] = release("p2", "Official", {"r1", "r2"});
  cat.releases["p3"] = release("p3", "Official", {"r1", "r2"});
  const std::vector<RecordingMatch> songs = {song("r1", json::array()), song("r2", json::array())};
  ReleaseMemo memo;
  EXPECT_EQ(id_of(choose_album_release(songs, {}, {}, {"p1", "p2", "p3"}, memo, cat.fetch())), "p2");
  EXPECT_EQ(cat.fetched, (std::vector<std::string>{"p1", "p2"}));
}

TEST(AlbumReleaseChoice, FileNumbersCountOnlyWithOneRecordPerSong) {
  Catalogue cat;
  std::vector<RecordingMatch> songs;
  std::vector<std::string> recordings;
  for (int i = 0; i < 10; ++i) {
    recordings.push_back("r" + std::to_string(i));
    songs.push_back(song(recordings.back(), json::array({listed("rel", "Album", 10)})));
  }
  cat.releases["rel"] = release("rel", "Official", recordings);
  // Every file claims a number the release gives another song.
  std::vector<FileNumbering> numbering(10);
  for (int i = 0; i < 10; ++i) {
    numbering[i].track_no = 10 - i;
    numbering[i].title = "Song " + std::to_string(i);
  }
  ReleaseMemo memo;
  EXPECT_EQ(id_of(choose_album_release(songs, numbering, {}, {}, memo, cat.fetch())), "none");
  numbering.pop_back();
  EXPECT_EQ(id_of(choose_album_release(songs, numbering, {}, {}, memo, cat.fetch())), "rel");
}

TEST(AlbumReleaseChoice, LaterOfficialReleaseBackedByLongListings) {
  struct Case {
    const char* name;
    int listings;
    std::string candidate_date;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"thirty older listings support it", 30, "2005-03-01", "zoff"},
      {"twenty-four listings are too few", 24, "2005-03-01", "none"},
      {"an undated candidate gets no support", 30, "", "none"},
  };
  for (const auto& c : cases) {
    Catalogue cat;
    cat.releases["zoff"] = release("zoff", "Official", {"ra", "rb"});
    json many = json::array();
    for (int i = 0; i < c.listings; ++i) {
      many.push_back(listed("x" + std::to_string(100 + i), "Hits " + std::to_string(i), 40, "", "Bootleg",
                            i % 2 == 0 ? "2001" : "1999-05"));
    }
    const std::vector<RecordingMatch> songs = {
        song("ra", many), song("rb", json::array({listed("zoff", "Album", 5, "", "Official", c.candidate_date)}))};
    ReleaseMemo memo;
    EXPECT_EQ(id_of(choose_album_release(songs, {}, {}, {}, memo, cat.fetch())), c.expected) << c.name;
  }
}

TEST(AlbumReleaseChoice, ReleaseHoldingFilesKeepsTheEarlierOfTiedReleases) {
  struct Case {
    const char* name;
    std::vector<std::string> first, second, third;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the second and third tie, the first holds less", {"r1", "x", "y"}, {"r1", "r2", "r3"}, {"r1", "r2", "r3"}, "h2"},
      {"no release holds a song at its number", {"x", "y", "z"}, {"x", "y", "z"}, {"x", "y", "z"}, "none"},
  };
  for (const auto& c : cases) {
    Catalogue cat;
    cat.releases["h1"] = release("h1", "Official", c.first);
    cat.releases["h2"] = release("h2", "Official", c.second);
    cat.releases["h3"] = release("h3", "Official", c.third);
    json search = {{"releases", json::array()}};
    for (const auto& [id, date] : {std::pair{"h1", "2001"}, std::pair{"h2", "2002"}, std::pair{"h3", "2003"}}) {
      search["releases"].push_back({{"id", id}, {"title", "Album"}, {"status", "Official"}, {"date", date}});
    }
    std::vector<RecordingMatch> songs;
    std::vector<FileNumbering> numbering(3);
    for (int i = 0; i < 3; ++i) {
      songs.push_back(song("r" + std::to_string(i + 1), json::array()));
      numbering[i].track_no = i + 1;
    }
    ReleaseMemo memo;
    EXPECT_EQ(id_of(release_holding_files(songs, numbering, search, "Album", std::nullopt, false, memo, cat.fetch())),
              c.expected)
        << c.name;
    EXPECT_EQ(cat.fetched, (std::vector<std::string>{"h1", "h2", "h3"})) << c.name;
  }
}

}  // namespace
}  // namespace tolvar::meta::pipeline

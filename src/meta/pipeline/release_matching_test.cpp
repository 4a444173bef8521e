#include "meta/pipeline/release_matching.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvar::meta::pipeline {
namespace {

using nlohmann::json;

RecordingMatch song(std::string id, std::string title, std::optional<double> length = std::nullopt) {
  RecordingMatch m;
  m.recording_id = std::move(id);
  m.title = std::move(title);
  m.length = length;
  return m;
}

FileNumbering file(std::optional<std::int64_t> track, std::optional<std::string> title = std::nullopt,
                   std::optional<std::int64_t> disc = std::nullopt) {
  FileNumbering f;
  f.track_no = track;
  f.title = std::move(title);
  f.disc_no = disc;
  return f;
}

// One medium: 1 Intro (r1), 2 Blue Road (r2, 200 s), 3 Blue Road (r2 again), 4 Outro (r4).
const json kRelease = json::parse(R"({"id": "rel", "media": [{"position": 1, "tracks": [
  {"position": 1, "title": "Intro", "recording": {"id": "r1", "title": "Intro"}},
  {"position": 2, "title": "Blue Road", "length": 200000, "recording": {"id": "r2"}},
  {"position": 3, "recording": {"id": "r2", "title": "Blue Road", "length": 230000}},
  {"recording": {"id": "r4", "title": "Outro"}}]}]})");

std::vector<std::optional<std::int64_t>> positions(const std::vector<std::optional<TrackEntry>>& slots) {
  std::vector<std::optional<std::int64_t>> out;
  for (const auto& s : slots) out.push_back(s ? std::optional<std::int64_t>(s->position) : std::nullopt);
  return out;
}

TEST(ReleaseMatching, ThreePassesPlaceEachSongOnce) {
  struct Case {
    const char* name;
    std::vector<RecordingMatch> songs;
    std::vector<FileNumbering> files;
    std::vector<std::optional<std::int64_t>> expected;
  };
  const std::vector<Case> cases{
      // The first occurrence by recording; the second song wanting it stays
      // open in pass 1 and pass 3 doesn't try the second occurrence.
      {"same recording twice, no numbering", {song("r2", "x"), song("r2", "y")}, {}, {2, std::nullopt}},
      // With numbering, pass 2 places the second by title.
      {"second by title", {song("r2", "Blue Road"), song("r2", "Blue Road")}, {file(2), file(3)}, {2, 3}},
      // The file's own number and title point at another track: not taken by id.
      {"file points elsewhere", {song("r4", "Outro")}, {file(1, "Intro")}, {1}},
      // No file number: title and a length within 7 s.
      {"by title and length", {song("zz", "Blue Road", 236.0)}, {file(std::nullopt)}, {3}},
      {"length too far", {song("zz", "Blue Road", 300.0)}, {file(std::nullopt)}, {std::nullopt}},
      // With a file number the length isn't compared.
      {"number skips length", {song("zz", "Blue Road", 999.0)}, {file(3)}, {3}},
      // Numbering of another count: only pass 1.
      {"numbering miscounted", {song("zz", "Intro"), song("r4", "Outro")}, {file(1)}, {std::nullopt, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(positions(match_media_tracks(c.songs, c.files, kRelease)), c.expected) << c.name;
  }
}

TEST(ReleaseMatching, FitCountsWhatTheFilesOwnNumbersAgreeWith) {
  const json two = json::parse(R"({"media": [
    {"tracks": [{"recording": {"id": "a"}}, {"recording": {"id": "b"}}]},
    {"tracks": [{"recording": {"id": "c"}}]}]})");
  const std::vector<RecordingMatch> songs{song("a", ""), song("c", ""), song("b", "")};
  const std::vector<FileNumbering> files{file(1), file(1, std::nullopt, 1), file(std::nullopt)};
  // c sits on disc 2 but its file says disc 1; b has no number and counts.
  EXPECT_EQ(release_fit(songs, files, two), (ReleaseFit{2, 3}));
}

TEST(ReleaseMatching, TotalsMustAgreeWithTheMedia) {
  auto f = [](std::optional<std::int64_t> total, std::optional<std::int64_t> disc = std::nullopt,
              std::optional<std::int64_t> discs = std::nullopt) {
    FileNumbering n;
    n.track_total = total;
    n.disc_no = disc;
    n.disc_total = discs;
    return n;
  };
  const json two = json::parse(R"({"media": [{"track-count": 12}, {"tracks": [{},{},{},{},{},{},{},{},{},{}]}]})");
  struct Case {
    std::vector<FileNumbering> files;
    bool fits;
  };
  for (const auto& c : std::vector<Case>{{{f(10, 2, 2)}, true},
                                         {{f(12, 1), f(10, 2)}, true},
                                         {{f(12, 1), f(11, 1)}, false},
                                         {{f(12, 1), f(std::nullopt, 2)}, false},
                                         {{f(10, 2, 3)}, false},
                                         {{f(12)}, false},
                                         {{}, false}}) {
    EXPECT_EQ(totals_fit_release(c.files, two), c.fits);
  }
}

TEST(ReleaseMatching, RecordingOnAnotherEditionByIdPositionOrTitle) {
  const json source = json::parse(R"({"media": [{"tracks": [
    {"recording": {"id": "s1", "title": "One"}}, {"recording": {"id": "s2", "title": "Two!"}}]}]})");
  const json same = json::parse(R"({"media": [{"tracks": [{"recording": {"id": "s2"}}]}]})");
  const json parallel = json::parse(R"({"media": [{"tracks": [
    {"recording": {"id": "t1"}}, {"recording": {"id": "t2"}}]}]})");
  const json by_title = json::parse(R"({"media": [{"tracks": [
    {"recording": {"id": "s1"}}, {"recording": {"id": "u1", "title": "two"}}, {"recording": {"id": "u2"}}]}]})");
  EXPECT_EQ(find_recording_in_media(same, source, "s2"), "s2");
  EXPECT_EQ(find_recording_in_media(parallel, source, "s2"), "t2");
  EXPECT_EQ(find_recording_in_media(by_title, source, "s2"), "u1");
  EXPECT_EQ(find_recording_in_media(by_title, source, "nope"), std::nullopt);
}

TEST(ReleaseMatching, AlbumSearchTermsNeedHalfTheFiles) {
  auto files = [](std::vector<std::optional<std::string>> albums, std::optional<std::string> artist) {
    std::vector<FileNumbering> out;
    for (auto& a : albums) {
      FileNumbering n;
      n.album = a;
      n.artist = artist;
      out.push_back(n);
    }
    return out;
  };
  const std::vector<RecordingMatch> four(4, song("r", "t"));
  EXPECT_EQ(album_search_terms(four, files({"Red Road", "Blue Road", "Red Road", "Blue Road"}, "Ann")),
            (AlbumSearch{"Blue Road", "Ann", false}));
  EXPECT_EQ(album_search_terms(four, files({"Red Road", "Blue Road", "Green", std::nullopt}, "Ann")), std::nullopt);
  EXPECT_EQ(album_search_terms(four, files({"Night Songs", "Night Songs", "Night Songs", "Night Songs"}, "Various Artists")),
            (AlbumSearch{"Night Songs", std::nullopt, true}));
  auto placed = four;
  placed[1].album = "night songs";
  EXPECT_EQ(album_search_terms(placed, files({"Night Songs", "Night Songs", "Night Songs", "Night Songs"}, "Ann")), std::nullopt);
}

TEST(ReleaseMatching, SortReleasesRanksAndKeepsThree) {
  const json answer = json::parse(R"({"releases": [
    {"id": "e", "title": "Blue Road", "status": "Official", "date": "2001"},
    {"id": "d", "title": "Blue Road", "status": "Official", "date": "1999",
     "release-group": {"primary-type": "Album", "secondary-types": ["Live"]}},
    {"id": "c", "title": "Blue Road", "status": "Official",
     "release-group": {"primary-type": "Album", "secondary-types": []}},
    {"id": "b", "title": "Blue Road", "status": "Bootleg", "date": "1990",
     "artist-credit": [{"name": "Ann", "joinphrase": ""}]},
    {"id": "va", "title": "Blue Road", "artist-credit": [{"artist": {"id": "89ad4ac3-39f7-470e-963a-56509c546377"}}]},
    {"id": "x", "title": "Red Sea"},
    {"title": "Blue Road"}]})");
  EXPECT_EQ(sort_releases(answer, "Blue Road", std::string("Ann"), false),
            (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_TRUE(sort_releases(json::object(), "Blue Road", std::nullopt, false).empty());
}

}  // namespace
}  // namespace tolvar::meta::pipeline

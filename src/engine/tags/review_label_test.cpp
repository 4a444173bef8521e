#include "engine/tags/review_label.h"

#include <gtest/gtest.h>

namespace tolvar::engine::tags {
namespace {

using meta::todo::IssueKind;

TEST(ReviewLabel, EveryKindAndItsCounts) {
  struct Case {
    IssueSummary issue;
    std::string label, link;
  };
  const std::vector<Case> cases = {
      {{IssueKind::missing_tracks, 5, 0}, "1 track missing from your copy", "Review in Tags ›"},
      {{IssueKind::missing_tracks, 0, 3}, "3 tracks missing from your copy", "Review in Tags ›"},
      {{IssueKind::extra_tracks, 1, 0}, "1 track isn't on the release", "Review in Tags ›"},
      {{IssueKind::genre, 0, 0}, "The album needs a genre", "Review in Tags ›"},
      {{IssueKind::genre, 1, 0}, "1 track needs a genre", "Review in Tags ›"},
      {{IssueKind::genre, 2, 0}, "2 tracks need a genre", "Review in Tags ›"},
      {{IssueKind::art_low, 3, 0}, "Cover art is low quality", "Pick in Tags ›"},
      {{IssueKind::tags_missing, 2, 0}, "2 tracks are missing tags", "Review in Tags ›"},
      {{IssueKind::numbering, 1, 0}, "1 track is mis-numbered", "Review in Tags ›"},
      {{IssueKind::unidentified, 1, 0}, "Album can't be found", "Review in Tags ›"},
      {{IssueKind::duplicates, 2, 0}, "2 tracks are here twice", "Review in Tags ›"},
      {{IssueKind::needs_approval, 1, 0}, "1 track has tags waiting", "Review in Tags ›"},
      {{IssueKind::audio_mismatch, 1, 0}, "1 track sounds like another song", "Review in Tags ›"},
      {{IssueKind::sound_outlier, 1, 0}, "1 track may not be the song it says", "Review in Tags ›"},
      {{IssueKind::sound_outlier, 3, 0}, "3 tracks may not be the songs they say", "Review in Tags ›"},
      {{IssueKind::orphans, 4, 0}, "0 tracks not in Tolvar", "Review in Tags ›"},
      {{IssueKind::album_mismatch, 2, 0}, "2 tracks are on another album in MusicBrainz", "Choose in Tags ›"},
      {{IssueKind::album_split, 1, 0}, "1 track is on another release of this album", "Choose in Tags ›"},
      {{IssueKind::use_release, 0, 0}, "Another release fits this album", "Choose in Tags ›"},
      {{IssueKind::add_cover, 0, 0}, "Cover art can be added", "Review in Tags ›"},
      {{IssueKind::slot_song, 1, 0}, "1 track can join the album's folder", "Review in Tags ›"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(review_label(c.issue), (ReviewLabel{c.label, c.link})) << c.label;
  }
}

TEST(ReviewLabel, SmallHelpers) {
  for (const char* yes : {"+12", "-0", " 42 ", "9223372036854775807"}) EXPECT_TRUE(is_whole_number(yes)) << yes;
  for (const char* no : {"+", "12a", "9223372036854775808", ""}) EXPECT_FALSE(is_whole_number(no)) << no;
  EXPECT_TRUE(newly_offered("rock", {"pop"}, {"rock"}));
  EXPECT_FALSE(newly_offered("rock", {"rock"}, {"rock"}));
  EXPECT_FALSE(newly_offered("jazz", {}, {"rock"}));
  EXPECT_EQ(occurrences({"a", "b", "a"}), (std::map<std::string, std::size_t>{{"a", 2}, {"b", 1}}));
}

}  // namespace
}  // namespace tolvar::engine::tags

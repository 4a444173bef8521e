#include "meta/tags/field_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "meta/tags/derived_fields.h"
#include "meta/tags/field_map.h"
#include "meta/tags/shared_tag_block.h"

namespace tolvar::meta::tags {
namespace {

using Strings = std::vector<std::string>;

FieldRow row(std::string key, std::string value, std::string source = "MusicBrainz") {
  return FieldRow{std::move(source), "track", std::move(key), std::move(value)};
}

TextTagRow tag(std::string source, std::string kind, std::string name, float weight) {
  return TextTagRow{std::move(source), std::move(kind), "track", std::move(name), weight};
}

// ---- where fields land ----

TEST(FieldMap, FieldsLandUnderEachFormatsNames) {
  struct Case {
    const char* key;
    TagKind block;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases{
      {"musicbrainz_albumid", TagKind::Id3v2, "MusicBrainz Album Id"},
      {"musicbrainz_albumid", TagKind::VorbisComments, "MUSICBRAINZ_ALBUMID"},
      {"musicbrainz_albumid", TagKind::Mp4Ilst, "----:com.apple.iTunes:MusicBrainz Album Id"},
      {"artistsort", TagKind::Id3v2, "TSOP"},
      {"producer", TagKind::Id3v2, "TIPL"},
      {"producer", TagKind::Mp4Ilst, "----:com.apple.iTunes:PRODUCER"},
      {"arranger", TagKind::Mp4Ilst, std::nullopt},
      {"writer", TagKind::Id3v2, "TEXT"},
      {"totaltracks", TagKind::Id3v2, "TRCK"},
      {"totaldiscs", TagKind::Mp4Ilst, "disk"},
      {"date", TagKind::Ape, "Year"},
      {"originaldate", TagKind::Ape, "ORIGINALYEAR"},
      {"work", TagKind::Ape, "WORKTITLE"},
      {"djmixer", TagKind::Ape, "DjMixer"},
      {"script", TagKind::Id3v2, std::nullopt},
      {"comment", TagKind::Id3v2, "COMM"},
  };
  for (const auto& c : cases) {
    auto kind = field_key_kind(c.key);
    ASSERT_TRUE(kind) << c.key;
    EXPECT_EQ(kind_name_in(*kind, c.block), c.name) << c.key << " in " << tag_kind_name(c.block);
  }
  EXPECT_FALSE(field_key_kind("lastfm_url"));
  EXPECT_FALSE(field_key_kind("disctotal")) << "only totaldiscs names the kind";
}

TEST(FieldMap, RoutingPicksItemsOrCustomFields) {
  struct Case {
    const char* key;
    TagKind primary;
    bool mpeg;
    bool v23;
    bool item;
  };
  const std::vector<Case> cases{
      {"artistsort", TagKind::Id3v2, true, true, false},   // TSOP has no place in version 2.3
      {"artistsort", TagKind::Id3v2, true, false, true},
      {"comment", TagKind::Id3v2, true, false, true},      // COMM goes in as an item in an MP3
      {"comment", TagKind::Id3v2, false, false, false},    // but not in an AIFF file
      {"arranger", TagKind::Mp4Ilst, false, false, false},  // no MP4 name
      {"producer", TagKind::Id3v2, true, true, true},      // TIPL
      {"label", TagKind::VorbisComments, false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(routes_as_item(*field_key_kind(c.key), c.primary, c.mpeg, c.v23), c.item)
        << c.key << " in " << tag_kind_name(c.primary) << (c.v23 ? " 2.3" : "");
  }
}

TEST(FieldMap, CustomFieldsHaveTheirOwnNames) {
  EXPECT_EQ(custom_field("lastfm_url", "u"), (CustomField{"LASTFM_URL", "LASTFM_URL", "u"}));
  EXPECT_EQ(custom_field("asin", "a"), (CustomField{"ASIN", "ASIN", "a"}));
  EXPECT_EQ(custom_field("musicbrainz_labelid", "l"), (CustomField{"MUSICBRAINZ_LABELID", "MusicBrainz Label Id", "l"}));
  EXPECT_EQ(custom_field("releasestatus", "s"), (CustomField{"RELEASESTATUS", "MusicBrainz Album Status", "s"}));
  EXPECT_EQ(custom_field("credit:string quartet", "x"), (CustomField{"CREDIT_STRING QUARTET", "CREDIT:STRING QUARTET", "x"}));
  EXPECT_EQ(custom_field("straße", "x").key, "STRASSE") << "full Unicode upper-casing";
  for (const char* key : {"length_ms", "tracknumber", "tolvar_tags", "release_quality", "musicbrainz_recordingid",
                          "lastfm_listeners", "lastfm_track_playcount"}) {
    EXPECT_TRUE(never_written(key)) << key;
  }
  EXPECT_FALSE(never_written("lastfm_url"));
}

// ---- the field list ----

TEST(FieldList, ClearedKeysAreTheOnesTheUserEmptied) {
  struct Case {
    const char* name;
    std::vector<FieldRow> rows;
    Strings cleared;
  };
  const std::vector<Case> cases{
      {"a value elsewhere wins", {row("label", "", "You"), row("label", "Warp")}, {}},
      {"blank clears", {row("isrc", "  ", "You")}, {"isrc"}},
      {"only the user clears", {row("isrc", "", "MusicBrainz")}, {}},
      {"neighbours once", {row("isrc", "", "You"), row("isrc", " ", "You"), row("media", "", "You"), row("isrc", "", "You")},
       {"isrc", "media", "isrc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cleared_keys(c.rows), c.cleared) << c.name;
}

TEST(FieldList, RowsSplitIntoGenericAndCustomFields) {
  const std::vector<FieldRow> rows{
      row("label", "Warp"),
      row("performer:vocals", "Ann"),
      row("length_ms", "1234"),
      row("lastfm_url", "https://x"),
      row("isrc", "", "You"),
      row("tracktotal", "12"),
      row("totaltracks", "", "You"),
      row("originaldate", "1987-05-01"),
      row("artist_country", " gb "),
  };
  const FieldList list = build_field_list(rows, {tag("Discogs", "style", "Dub", 1), tag("Last.fm", "tag", "Chill", 9)});
  EXPECT_EQ(list.cleared, (Strings{"isrc", "totaltracks"}));
  EXPECT_EQ(list.generic, (std::vector<GenericField>{{"Warp", "label", FieldKind::Label},
                                                    {"Ann (vocals)", "performer", FieldKind::Performer},
                                                    {"1987-05-01", "originaldate", FieldKind::OriginalDate}}));
  // "tracktotal" rows go with a cleared "totaltracks".
  EXPECT_EQ(list.custom, (std::vector<CustomField>{{"LASTFM_URL", "LASTFM_URL", "https://x"},
                                                  {"ARTIST_COUNTRY", "ARTIST_COUNTRY", " gb "},
                                                  {"DECADE", "DECADE", "1980s"},
                                                  {"COUNTRY", "COUNTRY", "United Kingdom"},
                                                  {"STYLE", "STYLE", "Dub"},
                                                  {"MOOD", "MOOD", "Chill"}}));
}

TEST(FieldList, GenreFieldsJoinTheGenresOnce) {
  std::vector<CustomField> custom{custom_field("genre", "Rock"), custom_field("genre", " Dub "), custom_field("mood", "x"),
                                  custom_field("genre", "  ")};
  Strings genres{"rock"};
  take_genre_fields(custom, genres);
  EXPECT_EQ(genres, (Strings{"rock", "Dub"}));
  EXPECT_EQ(custom, (std::vector<CustomField>{custom_field("mood", "x")}));
}

TEST(FieldList, NumbersCarryOverFromTheFile) {
  auto block = [](std::string track) {
    return std::optional<TagBlock>(TagBlock{FileTagItem{"tracknumber", std::move(track), FieldKind::TrackNumber}});
  };
  struct Case {
    const char* name;
    AudioFormat format;
    std::optional<TagBlock> file;
    Strings cleared;
    std::optional<std::string> number;  // the carried number, if any
    bool total_kept;
  };
  const std::vector<Case> cases{
      {"flac 3/12", AudioFormat::Flac, block("007/12"), {}, "7", true},
      {"flac 3 alone", AudioFormat::Flac, block("3"), {}, std::nullopt, true},
      {"mp3 without a number", AudioFormat::Mpeg, std::nullopt, {}, std::nullopt, false},
      {"mp3 number alone", AudioFormat::Mpeg, block("3"), {}, "3", true},
      {"mp4 unreadable number", AudioFormat::Mp4, block("x"), {}, std::nullopt, false},
      {"flac bad number", AudioFormat::Flac, block("3a/12"), {}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    NewTag t;
    t.push(FieldKind::TrackTotal, "12");
    ASSERT_TRUE(needs_number_carry_over(t));
    const CarriedNumbers carried = carry_numbers_over(t, c.format, c.cleared, c.file);
    EXPECT_EQ(carried.track, c.number.has_value()) << c.name;
    EXPECT_EQ(t.first(FieldKind::TrackNumber) ? std::optional<std::string>(*t.first(FieldKind::TrackNumber)) : std::nullopt,
              c.number)
        << c.name;
    EXPECT_EQ(t.holds(FieldKind::TrackTotal), c.total_kept) << c.name;
  }
  NewTag disc;
  disc.push(FieldKind::DiscTotal, "2");
  carry_numbers_over(disc, AudioFormat::Mpeg, {"discnumber"},
                     TagBlock{FileTagItem{"discnumber", "1/2", FieldKind::DiscNumber}});
  EXPECT_FALSE(disc.holds(FieldKind::DiscTotal)) << "a cleared disc number takes no total along";
}

TEST(FieldList, TouchedNamesCoverEverythingTheWriteSetsOrClears) {
  NewTag t;
  t.kind = TagKind::Id3v2;
  t.push(FieldKind::RecordingDate, "1999");
  t.push(FieldKind::TrackTotal, "12");
  t.push(FieldKind::Artists, "A");
  const Strings touched = touched_names(t, CarriedNumbers{true, false}, {"media"}, {custom_field("lastfm_url", "x")});
  for (const char* name : {"date", "year", "tdat", "time", "trda", "tracktotal", "totaltracks", "tracknumber", "artists",
                           "media", "lastfm_url", "tolvar_tags"}) {
    EXPECT_TRUE(std::binary_search(touched.begin(), touched.end(), std::string(name))) << name;
  }
  EXPECT_FALSE(std::binary_search(touched.begin(), touched.end(), std::string("tags"))) << "only MP4 files";
  EXPECT_TRUE(std::is_sorted(touched.begin(), touched.end()));
  EXPECT_EQ(std::adjacent_find(touched.begin(), touched.end()), touched.end());
  EXPECT_EQ(lookup_names(" Mood ", TagKind::Id3v2), (Strings{"mood", "mood"}));
}

// ---- derived fields ----

TEST(DerivedFields, GenresAreScaledPerSource) {
  const std::vector<TextTagRow> rows{tag("MusicBrainz", "genre", "Rock", 5), tag("MusicBrainz", "genre", "Pop", 10),
                                     tag("Last.fm", "tag", "rock", 100), tag("Last.fm", "tag", "indie", 50)};
  EXPECT_EQ(top_genres(rows, 3), (Strings{"rock", "Pop", "indie"}));
  EXPECT_EQ(top_genres({tag("A", "genre", "ambient", 1), tag("B", "genre", "Ambient ", 1)}, 3), (Strings{"ambient"}))
      << "one genre key: the first of equal shares names it";
  EXPECT_EQ(top_genres({tag("A", "genre", "ambient", 1), tag("B", "genre", "Ambient", 1), tag("C", "genre", "b", 1),
                        tag("D", "genre", "   ", 9)},
                       3),
            (Strings{"ambient", "b"}));
  EXPECT_EQ(top_genres({tag("Z", "genre", "Zero", 0), tag("Y", "genre", "Yes", 2)}, 3), (Strings{"Yes", "Zero"}))
      << "a source of zeros adds nothing, but its names still come last";
}

TEST(DerivedFields, DecadeCountryStylesAndMoods) {
  struct Case {
    const char* name;
    std::vector<FieldRow> kept;
    DerivedFields want;
  };
  const std::vector<Case> cases{
      {"original date", {row("date", "1975"), row("originaldate", "2003")}, {"2000s", {}, {}, {}}},
      {"no date tried after an original date", {row("originaldate", "circa 2003"), row("date", "1975")}, {}},
      {"original year", {row("originalyear", "1987-05-01"), row("date", "1975")}, {"1980s", {}, {}, {}}},
      {"country code", {row("artist_country", " gb ")}, {std::nullopt, "United Kingdom", {}, {}}},
      {"country kept", {row("artist_country", "UK")}, {std::nullopt, "UK", {}, {}}},
      {"country name", {row("artist_country", "Quebec")}, {std::nullopt, "Quebec", {}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(derived_fields(c.kept, {}), c.want) << c.name;
  EXPECT_EQ(country_name("Gb"), "United Kingdom");

  const DerivedFields d = derived_fields(
      {}, {tag("Discogs", "style", "Dub", 2), tag("discogs", "style", "Ska", 9), tag("Last.fm", "tag", "Melancholy", 5),
           tag("Last.fm", "tag", "happy", 10), tag("Last.fm", "tag", "Rock", 100), tag("Discogs", "style", "dub", 1)});
  EXPECT_EQ(d.styles, (Strings{"Dub"})) << "only the source spelt Discogs";
  EXPECT_EQ(d.moods, (Strings{"happy", "Melancholy"}));
  EXPECT_TRUE(is_genre_like_kind(" Style "));
  EXPECT_FALSE(is_genre_like_kind("credit"));
}

TEST(DerivedFields, WeightsThatAreNoNumberCountForNothing) {
  const auto shares = source_shares({tag("A", "genre", "x", std::numeric_limits<float>::quiet_NaN()), tag("A", "genre", "y", 4),
                                     tag("B", "genre", "z", -1)});
  EXPECT_EQ(shares, (std::vector<double>{0.0, 1.0, 0.0}));
}

// ---- the shared-tag entries ----

TEST(SharedTagBlock, EntriesTakeTheStrongestSpelling) {
  EXPECT_EQ(shared_tag_entries({tag("Last.fm", "tag", "Chill", 40), tag("Last.fm", "tag", "chill", 80),
                                tag("Last.fm", "tag", "Dub", 100)}),
            (Strings{"lastfm:tag:Dub", "lastfm:tag:chill"}));
  // Sources spelt apart are scaled apart but named alike.
  EXPECT_EQ(shared_tag_entries({tag("Discogs", "style", "Dub", 10), tag("discogs", "style", "Ska", 1),
                                tag("Discogs", "style", "Jazz", 5)}),
            (Strings{"discogs:style:Dub", "discogs:style:Ska", "discogs:style:Jazz"}));
  EXPECT_EQ(shared_tag_entries({tag("You", "tag", "  ", 1), tag("You", "Credit", " A: B ", 1)}),
            (Strings{"you:credit:A: B"}));
  EXPECT_EQ(shared_tag_entries({tag("MusicBrainz", "genre", "b", 1), tag("MusicBrainz", "genre", "a", 1),
                                tag("MusicBrainz", "credit", "z", 1)}),
            (Strings{"musicbrainz:credit:z", "musicbrainz:genre:a", "musicbrainz:genre:b"}));
}

}  // namespace
}  // namespace tolvar::meta::tags

// How new values merge into a file's own ID3v2 tag, Vorbis comments and MP4
// item list, tried on tags held in memory.

#include <gtest/gtest.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <functional>

#include "meta/tags/comment_merge.h"
#include "meta/tags/id3v2_merge.h"
#include "meta/tags/taglib_glue.h"

namespace tolvar::meta::tags {
namespace {

using Strings = std::vector<std::string>;
using TagLib::ID3v2::CommentsFrame;
using TagLib::ID3v2::TextIdentificationFrame;
using TagLib::ID3v2::UserTextIdentificationFrame;

TagLib::String tl(std::string_view s) { return TagLib::String(std::string(s), TagLib::String::UTF8); }

void add_text(TagLib::ID3v2::Tag& tag, const char* id, Strings values) {
  auto* f = new TextIdentificationFrame(id, TagLib::String::UTF8);
  TagLib::StringList list;
  for (const auto& v : values) list.append(tl(v));
  f->setText(list);
  tag.addFrame(f);
}

void add_txxx(TagLib::ID3v2::Tag& tag, const char* description, const char* value) {
  tag.addFrame(new UserTextIdentificationFrame(tl(description), TagLib::StringList(tl(value)), TagLib::String::UTF8));
}

void add_comment(TagLib::ID3v2::Tag& tag, const char* description, const char* text) {
  auto* f = new CommentsFrame(TagLib::String::UTF8);
  f->setLanguage("eng");
  f->setDescription(tl(description));
  f->setText(tl(text));
  tag.addFrame(f);
}

// Every frame as "ID=value|value", TXXX as "TXXX:description=values",
// comments as "COMM:description=text", in the tag's order.
Strings frames_of(const TagLib::ID3v2::Tag& tag) {
  Strings out;
  for (const auto* f : tag.frameList()) {
    const std::string id(f->frameID().data(), f->frameID().size());
    std::string line = id;
    if (const auto* txxx = dynamic_cast<const UserTextIdentificationFrame*>(f)) {
      line += ":" + utf8(txxx->description()) + "=";
      const auto fields = txxx->fieldList();
      for (unsigned i = 1; i < fields.size(); ++i) line += (i > 1 ? "|" : "") + utf8(fields[i]);
    } else if (const auto* text = dynamic_cast<const TextIdentificationFrame*>(f)) {
      line += "=";
      bool first = true;
      for (const auto& v : text->fieldList()) {
        line += (first ? "" : "|") + utf8(v);
        first = false;
      }
    } else if (const auto* comm = dynamic_cast<const CommentsFrame*>(f)) {
      line += ":" + utf8(comm->description()) + "=" + utf8(comm->text());
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

NewTag new_tag(std::initializer_list<std::pair<FieldKind, const char*>> items) {
  NewTag t;
  for (const auto& [k, v] : items) t.push(k, v);
  return t;
}

void merge(TagLib::ID3v2::Tag& tag, const NewTag& t, bool v23 = false, Strings entries = {},
           std::vector<CustomGroup> groups = {}, FrameLedger* ledger = nullptr) {
  merge_id3v2_frames(tag, build_id3v2_frames(t, entries, groups), v23, ledger);
}

TEST(Id3v2Merge, NewFramesMergeIntoTheFilesTag) {
  struct Case {
    const char* name;
    std::function<void(TagLib::ID3v2::Tag&)> file;
    NewTag write;
    bool v23;
    Strings after;
  };
  const std::vector<Case> cases{
      {"a number keeps the file's total", [](auto& t) { add_text(t, "TRCK", {"5/12"}); },
       new_tag({{FieldKind::TrackNumber, "6"}}), false, {"TRCK=6/12"}},
      {"a number with a total replaces both", [](auto& t) { add_text(t, "TRCK", {"5/12"}); },
       new_tag({{FieldKind::TrackNumber, "6"}, {FieldKind::TrackTotal, "10"}}), false, {"TRCK=6/10"}},
      {"a date replaces the old date frames",
       [](auto& t) {
         add_text(t, "TYER", {"1999"});
         add_text(t, "TDAT", {"0101"});
         add_text(t, "TIT2", {"Keep"});
       },
       new_tag({{FieldKind::RecordingDate, "2001-02-03"}}), true, {"TDRC=2001-02-03", "TIT2=Keep"}},
      {"an original date replaces TORY", [](auto& t) { add_text(t, "TORY", {"1970"}); },
       new_tag({{FieldKind::OriginalDate, "1971"}}), false, {"TDOR=1971"}},
      {"version 2.3 genres in one text", [](auto&) {}, new_tag({{FieldKind::Genre, "Rock"}, {FieldKind::Genre, "Pop"}}),
       true, {"TCON=Rock; Pop"}},
      {"version 2.4 genres apart", [](auto&) {}, new_tag({{FieldKind::Genre, "Rock"}, {FieldKind::Genre, "Pop"}}), false,
       {"TCON=Rock|Pop"}},
      {"an old shared block goes in any letter case",
       [](auto& t) {
         add_txxx(t, "Tolvar_Tags", "old:tag:x");
         add_txxx(t, "OTHER", "kept");
       },
       NewTag{}, false, {"TXXX:OTHER=kept"}},
      {"described comments stay", [](auto& t) { add_comment(t, "iTunNORM", "0000"); },
       new_tag({{FieldKind::Comment, "hello"}}), false, {"COMM:=hello", "COMM:iTunNORM=0000"}},
      {"an ID3v2.4 frame of a value that goes in as user text",
       [](auto& t) { add_text(t, "TSOP", {"Old, Sort"}); }, NewTag{}, true, {"TXXX:ARTISTSORT=New, Sort"}},
  };
  for (const auto& c : cases) {
    TagLib::ID3v2::Tag tag;
    c.file(tag);
    std::vector<CustomGroup> groups;
    if (std::string(c.name).starts_with("an ID3v2.4 frame")) groups.push_back(CustomGroup{"ARTISTSORT", "ARTISTSORT", {"New, Sort"}});
    merge(tag, c.write, c.v23, {}, groups);
    EXPECT_EQ(frames_of(tag), c.after) << c.name;
  }
}

TEST(Id3v2Merge, SharedEntriesAndCustomGroupsAreUserText) {
  TagLib::ID3v2::Tag tag;
  add_txxx(tag, "mood", "old");
  FrameLedger ledger;
  merge(tag, new_tag({{FieldKind::Title, "T"}, {FieldKind::Producer, "Bob"}, {FieldKind::Engineer, "Eve"},
                      {FieldKind::MusicBrainzReleaseId, "rel"}}),
        false, {"lastfm:tag:a", "you:tag:b"}, {{"MOOD", "MOOD", {"calm", "dark"}}}, &ledger);
  EXPECT_EQ(frames_of(tag), (Strings{"TIPL=producer|Bob|engineer|Eve", "TIT2=T", "TXXX:MOOD=calm|dark",
                                     "TXXX:MusicBrainz Album Id=rel", "TXXX:TOLVAR_TAGS=lastfm:tag:a|you:tag:b"}));
  EXPECT_TRUE(ledger.contains("TXXX:mood")) << "the replaced frame is a removal we meant";
}

TEST(Id3v2Merge, ClearedKeysLeaveTheTag) {
  struct Case {
    const char* cleared;
    std::function<void(TagLib::ID3v2::Tag&)> file;
    Strings after;
  };
  const std::vector<Case> cases{
      {"producer",
       [](auto& t) {
         add_text(t, "TIPL", {"producer", "Bob", "engineer", "Eve"});
       },
       {"TIPL=engineer|Eve"}},
      {"producer", [](auto& t) { add_text(t, "TIPL", {"producer", "Bob"}); }, {}},
      {"comment",
       [](auto& t) {
         add_comment(t, "", "gone");
         add_comment(t, "iTunNORM", "kept");
       },
       {"COMM:iTunNORM=kept"}},
      {"totaltracks", [](auto& t) { add_text(t, "TRCK", {"3/12"}); }, {"TRCK=3"}},
      {"totaltracks", [](auto& t) { add_text(t, "TRCK", {"3"}); }, {"TRCK=3"}},
      {"discnumber", [](auto& t) { add_text(t, "TPOS", {"1/2"}); }, {}},
      {"musicbrainz_albumid", [](auto& t) { add_txxx(t, "MUSICBRAINZ ALBUM ID", "x"); }, {}},
      {"lastfm_url", [](auto& t) { add_txxx(t, "LASTFM_URL", "x"); }, {}},
      {"label", [](auto& t) { add_text(t, "TPUB", {"Warp"}); }, {}},
  };
  for (const auto& c : cases) {
    TagLib::ID3v2::Tag tag;
    c.file(tag);
    FrameLedger ledger;
    clear_id3v2_keys(tag, {c.cleared}, &ledger);
    EXPECT_EQ(frames_of(tag), c.after) << c.cleared;
  }
}

TEST(Id3v2Merge, TotalsMergeAsTheFileHasThem) {
  EXPECT_EQ(merge_total("4", std::string("3/12")), "4/12");
  EXPECT_EQ(merge_total("4/10", std::string("3/12")), "4/10");
  EXPECT_EQ(merge_total("4", std::string("3/ ")), "4");
  EXPECT_EQ(merge_total("4", std::string("3")), "4");
  EXPECT_EQ(merge_total("4", std::nullopt), "4");
}

// ---- Vorbis comments ----

Strings comments_of(const TagLib::Ogg::XiphComment& x) {
  Strings out;
  for (const auto& [k, values] : x.fieldListMap()) {
    for (const auto& v : values) out.push_back(utf8(k) + "=" + utf8(v));
  }
  return out;
}

TEST(VorbisMerge, NewCommentsReplaceEveryOldOneOfTheirKey) {
  TagLib::Ogg::XiphComment x;
  x.addField("GENRE", "Jazz", false);
  x.addField("genre", "Blues", false);
  x.addField("TOLVAR_TAGS", "old:tag:x", false);
  x.addField("MEDIA", "CD", false);
  x.addField("MEDIA", "Vinyl", false);
  x.addField("MOOD", "calm", false);
  merge_vorbis(x, build_vorbis_block(new_tag({{FieldKind::Genre, "Jazz"}, {FieldKind::Genre, "Soul"}}), {"you:tag:y"},
                                     {{"STYLE", "STYLE", {"Dub", "Ska"}}}));
  EXPECT_EQ(comments_of(x), (Strings{"GENRE=Jazz", "GENRE=Soul", "MEDIA=CD", "MEDIA=Vinyl", "MOOD=calm", "STYLE=Dub",
                                     "STYLE=Ska", "TOLVAR_TAGS=you:tag:y"}));

  EXPECT_EQ(utf8(x.vendorID()), "Tolvar") << "an empty vendor string gets ours";

  clear_vorbis_keys(x, {"media", "style"});
  EXPECT_EQ(comments_of(x), (Strings{"GENRE=Jazz", "GENRE=Soul", "MOOD=calm", "TOLVAR_TAGS=you:tag:y"}));
}

// ---- MP4 item lists ----

TEST(Mp4Merge, NumbersKeepTheirTotalsAndFreeFormItemsAreReplaced) {
  struct Case {
    const char* name;
    NewTag write;
    std::pair<int, int> trkn;
  };
  const std::vector<Case> cases{
      {"number alone", new_tag({{FieldKind::TrackNumber, "4"}}), {4, 12}},
      {"number and total", new_tag({{FieldKind::TrackNumber, "4"}, {FieldKind::TrackTotal, "10"}}), {4, 10}},
  };
  for (const auto& c : cases) {
    TagLib::MP4::Tag mp4;
    mp4.setItem("trkn", TagLib::MP4::Item(3, 12));
    mp4.setItem("----:com.apple.iTunes:STYLE", TagLib::MP4::Item(TagLib::StringList("Old")));
    mp4.setItem("----:com.tolvar:tags", TagLib::MP4::Item(TagLib::StringList("old:tag:x")));
    merge_mp4(mp4, c.write, {}, {{"STYLE", "STYLE", {"Dub", "Ska"}}});
    const auto pair = mp4.item("trkn").toIntPair();
    EXPECT_EQ(std::make_pair(pair.first, pair.second), c.trkn) << c.name;
    Strings styles;
    for (const auto& s : mp4.item("----:com.apple.iTunes:STYLE").toStringList()) styles.push_back(utf8(s));
    EXPECT_EQ(styles, (Strings{"Dub", "Ska"})) << c.name;
    EXPECT_FALSE(mp4.contains("----:com.tolvar:tags")) << c.name;
  }

  TagLib::MP4::Tag mp4;
  mp4.setItem("trkn", TagLib::MP4::Item(3, 12));
  mp4.setItem("disk", TagLib::MP4::Item(1, 2));
  mp4.setItem(tl("\xC2\xA9" "day"), TagLib::MP4::Item(TagLib::StringList("1999")));
  clear_mp4_keys(mp4, {"totaltracks", "discnumber", "date"});
  EXPECT_EQ(mp4.item("trkn").toIntPair().first, 3);
  EXPECT_EQ(mp4.item("trkn").toIntPair().second, 0);
  EXPECT_FALSE(mp4.contains("disk"));
  EXPECT_FALSE(mp4.contains(tl("\xC2\xA9" "day")));
}

}  // namespace
}  // namespace tolvar::meta::tags

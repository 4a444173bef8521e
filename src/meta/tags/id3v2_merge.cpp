#include "meta/tags/id3v2_merge.h"

#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/uniquefileidentifierframe.h>

#include <algorithm>

#include "base/text.h"
#include "meta/tags/taglib_glue.h"

namespace tolvar::meta::tags {

namespace {

using TagLib::ID3v2::CommentsFrame;
using TagLib::ID3v2::Frame;
using TagLib::ID3v2::TextIdentificationFrame;
using TagLib::ID3v2::UniqueFileIdentifierFrame;
using TagLib::ID3v2::UserTextIdentificationFrame;

constexpr std::string_view kMusicBrainzOwner = "http://musicbrainz.org";

TagLib::String tl(std::string_view s) { return TagLib::String(std::string(s), TagLib::String::UTF8); }
TagLib::ByteVector frame_id(std::string_view id) { return TagLib::ByteVector(id.data(), static_cast<unsigned>(id.size())); }

std::string id_of(const Frame& f) {
  const TagLib::ByteVector id = f.frameID();
  return std::string(id.data(), id.size());
}

bool iequal(std::string_view a, std::string_view b) { return base::ascii_iequal(a, b); }

bool four_char_frame_id(std::string_view name) {
  return name.size() == 4 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

const UserTextIdentificationFrame* as_txxx(const Frame* f) { return dynamic_cast<const UserTextIdentificationFrame*>(f); }

// A text frame of its own ID: not a TXXX frame, which the tag library also
// counts as text.
const TextIdentificationFrame* as_text(const Frame* f) {
  if (as_txxx(f) != nullptr) return nullptr;
  return dynamic_cast<const TextIdentificationFrame*>(f);
}

template <class Pred>
void remove_where(TagLib::ID3v2::Tag& tag, Pred pred, FrameLedger* ledger) {
  TagLib::ID3v2::FrameList doomed;
  for (auto* f : tag.frameList()) {
    if (pred(*f)) doomed.append(f);
  }
  for (auto* f : doomed) {
    note_removed(ledger, *f);
    tag.removeFrame(f, true);
  }
}

void remove_id(TagLib::ID3v2::Tag& tag, std::string_view id, FrameLedger* ledger) {
  remove_where(tag, [&](const Frame& f) { return id_of(f) == id; }, ledger);
}

void remove_txxx(TagLib::ID3v2::Tag& tag, std::string_view description, FrameLedger* ledger) {
  remove_where(
      tag,
      [&](const Frame& f) {
        const auto* txxx = as_txxx(&f);
        return txxx != nullptr && iequal(utf8(txxx->description()), description);
      },
      ledger);
}

void remove_plain_comments(TagLib::ID3v2::Tag& tag, FrameLedger* ledger) {
  remove_where(
      tag,
      [](const Frame& f) {
        const auto* comm = dynamic_cast<const CommentsFrame*>(&f);
        return comm != nullptr && comm->description().isEmpty();
      },
      ledger);
}

std::optional<std::string> first_text(TagLib::ID3v2::Tag& tag, std::string_view id) {
  for (auto* f : tag.frameList(frame_id(id))) {
    if (const auto* text = as_text(f)) return utf8(text->toString());
  }
  return std::nullopt;
}

// Drops the pairs of one role from every TIPL frame; frames left with no
// pair go.
void drop_role(TagLib::ID3v2::Tag& tag, std::string_view role, FrameLedger* ledger) {
  std::vector<TagLib::StringList> kept;
  bool touched = false;
  for (auto* f : tag.frameList("TIPL")) {
    const auto* text = as_text(f);
    if (text == nullptr) continue;
    const TagLib::StringList fields = text->fieldList();
    TagLib::StringList left;
    for (unsigned i = 0; i + 1 < fields.size(); i += 2) {
      if (iequal(utf8(fields[i]), role)) {
        touched = true;
        continue;
      }
      left.append(fields[i]);
      left.append(fields[i + 1]);
    }
    kept.push_back(left);
  }
  if (!touched) return;
  remove_id(tag, "TIPL", ledger);
  for (const auto& pairs : kept) {
    if (pairs.isEmpty()) continue;
    auto* frame = new TextIdentificationFrame("TIPL", TagLib::String::UTF8);
    frame->setText(pairs);
    tag.addFrame(frame);
  }
}

// Keeps the number part of a number/total frame; a text without "/" stays.
void strip_total(TagLib::ID3v2::Tag& tag, std::string_view id, FrameLedger* ledger) {
  const auto text = first_text(tag, id);
  if (!text || text->find('/') == std::string::npos) return;
  remove_id(tag, id, ledger);
  const std::string_view number = base::trim_white_space(std::string_view(*text).substr(0, text->find('/')));
  if (number.empty()) return;
  auto* frame = new TextIdentificationFrame(frame_id(id), TagLib::String::UTF8);
  frame->setText(tl(number));
  tag.addFrame(frame);
}

// Removes what one kind names in the tag, by its ID3v2 name.
void remove_kind(TagLib::ID3v2::Tag& tag, FieldKind kind, FrameLedger* ledger) {
  const auto name = kind_name_in(kind, TagKind::Id3v2);
  if (!name) return;
  if (*name == "TIPL") {
    drop_role(tag, tipl_role(kind), ledger);
  } else if (*name == "UFID") {
    remove_where(
        tag,
        [](const Frame& f) {
          const auto* ufid = dynamic_cast<const UniqueFileIdentifierFrame*>(&f);
          return ufid != nullptr && utf8(ufid->owner()) == kMusicBrainzOwner;
        },
        ledger);
  } else if (*name == "COMM") {
    remove_plain_comments(tag, ledger);
  } else if (four_char_frame_id(*name)) {
    remove_id(tag, *name, ledger);
  } else {
    remove_txxx(tag, *name, ledger);
  }
}

// Inserts a frame in place of those the tag counts as the same one.
void insert_replacing(TagLib::ID3v2::Tag& tag, std::unique_ptr<Frame> frame, FrameLedger* ledger) {
  const std::string id = id_of(*frame);
  if (const auto* txxx = as_txxx(frame.get())) {
    remove_txxx(tag, utf8(txxx->description()), ledger);
  } else if (as_text(frame.get()) != nullptr) {
    remove_id(tag, id, ledger);
  } else if (const auto* comm = dynamic_cast<const CommentsFrame*>(frame.get())) {
    const TagLib::ByteVector language = comm->language();
    const TagLib::String description = comm->description();
    remove_where(
        tag,
        [&](const Frame& f) {
          const auto* other = dynamic_cast<const CommentsFrame*>(&f);
          return other != nullptr && other->language() == language && other->description() == description;
        },
        ledger);
  } else if (const auto* ufid = dynamic_cast<const UniqueFileIdentifierFrame*>(frame.get())) {
    const TagLib::String owner = ufid->owner();
    remove_where(
        tag,
        [&](const Frame& f) {
          const auto* other = dynamic_cast<const UniqueFileIdentifierFrame*>(&f);
          return other != nullptr && other->owner() == owner;
        },
        ledger);
  }
  tag.addFrame(frame.release());
}

// Puts a frame into a list, in place of an earlier one of the same identity.
void put_frame(Id3Frames& frames, std::unique_ptr<Frame> frame) {
  const auto* txxx = as_txxx(frame.get());
  for (auto& f : frames) {
    const auto* other = as_txxx(f.get());
    const bool same = txxx != nullptr ? (other != nullptr && iequal(utf8(other->description()), utf8(txxx->description())))
                                      : (other == nullptr && id_of(*f) == id_of(*frame) && as_text(f.get()) != nullptr);
    if (same) {
      f = std::move(frame);
      return;
    }
  }
  frames.push_back(std::move(frame));
}

std::unique_ptr<Frame> user_text(std::string_view description, const std::vector<std::string>& values) {
  TagLib::StringList list;
  for (const auto& v : values) list.append(tl(v));
  return std::make_unique<UserTextIdentificationFrame>(tl(description), list, TagLib::String::UTF8);
}

std::string number_and_total(const std::string* number, const std::string* total) {
  if (number == nullptr) return {};
  if (total == nullptr) return *number;
  return *number + "/" + *total;
}

}  // namespace

std::string merge_total(std::string_view new_text, const std::optional<std::string>& old_text) {
  if (old_text && new_text.find('/') == std::string_view::npos) {
    const auto slash = old_text->find('/');
    if (slash != std::string::npos) {
      const std::string_view total = base::trim_white_space(std::string_view(*old_text).substr(slash + 1));
      if (!total.empty()) return std::string(new_text) + "/" + std::string(total);
    }
  }
  return std::string(new_text);
}

Id3Frames id3v2_frames_of(const NewTag& tag) {
  Id3Frames frames;
  // Where each grouped frame sits in `frames`, and the values it gathers.
  struct Gathered {
    std::string name;
    std::size_t at;
    TagLib::StringList values;
  };
  std::vector<Gathered> gathered;
  auto gather = [&](const std::string& name, std::string_view value, std::unique_ptr<Frame> placeholder) {
    for (auto& g : gathered) {
      if (g.name == name) {
        g.values.append(tl(value));
        return;
      }
    }
    gathered.push_back(Gathered{name, frames.size(), TagLib::StringList(tl(value))});
    frames.push_back(std::move(placeholder));
  };
  bool track_done = false;
  bool disc_done = false;

  for (const auto& item : tag.items) {
    const auto name = kind_name_in(item.kind, TagKind::Id3v2);
    if (!name) continue;
    if (*name == "TRCK" || *name == "TPOS") {
      const bool track = *name == "TRCK";
      bool& done = track ? track_done : disc_done;
      if (done) continue;
      done = true;
      const std::string text = track ? number_and_total(tag.first(FieldKind::TrackNumber), tag.first(FieldKind::TrackTotal))
                                     : number_and_total(tag.first(FieldKind::DiscNumber), tag.first(FieldKind::DiscTotal));
      // No total is written without its number.
      if (text.empty()) continue;
      auto frame = std::make_unique<TextIdentificationFrame>(frame_id(*name), TagLib::String::UTF8);
      frame->setText(tl(text));
      frames.push_back(std::move(frame));
    } else if (*name == "UFID") {
      frames.push_back(std::make_unique<UniqueFileIdentifierFrame>(
          tl(kMusicBrainzOwner), TagLib::ByteVector(item.value.data(), static_cast<unsigned>(item.value.size()))));
    } else if (*name == "COMM") {
      auto frame = std::make_unique<CommentsFrame>(TagLib::String::UTF8);
      frame->setLanguage("XXX");
      frame->setText(tl(item.value));
      // One plain comment: a later one takes the place of an earlier.
      auto old = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return dynamic_cast<CommentsFrame*>(f.get()) != nullptr; });
      if (old != frames.end()) {
        *old = std::move(frame);
      } else {
        frames.push_back(std::move(frame));
      }
    } else if (*name == "TIPL") {
      // Role and name pairs, all in one involvement list.
      gather("TIPL", tipl_role(item.kind), std::make_unique<TextIdentificationFrame>("TIPL", TagLib::String::UTF8));
      gather("TIPL", item.value, nullptr);
    } else if (four_char_frame_id(*name)) {
      gather(*name, item.value, std::make_unique<TextIdentificationFrame>(frame_id(*name), TagLib::String::UTF8));
    } else {
      gather("TXXX:" + *name, item.value,
             std::make_unique<UserTextIdentificationFrame>(tl(*name), TagLib::StringList(), TagLib::String::UTF8));
    }
  }
  for (auto& g : gathered) {
    if (auto* txxx = dynamic_cast<UserTextIdentificationFrame*>(frames[g.at].get())) {
      txxx->setText(g.values);
    } else if (auto* text = dynamic_cast<TextIdentificationFrame*>(frames[g.at].get())) {
      text->setText(g.values);
    }
  }
  return frames;
}

Id3Frames build_id3v2_frames(const NewTag& tag, const std::vector<std::string>& shared_entries,
                             const std::vector<CustomGroup>& groups) {
  Id3Frames frames = id3v2_frames_of(tag);
  if (!shared_entries.empty()) put_frame(frames, user_text("TOLVAR_TAGS", shared_entries));
  for (const auto& g : groups) put_frame(frames, user_text(g.description, g.values));
  return frames;
}

void clear_id3v2_keys(TagLib::ID3v2::Tag& tag, const std::vector<std::string>& cleared, FrameLedger* ledger) {
  for (const auto& key : cleared) {
    const CustomField field = custom_field(key, "");
    remove_where(
        tag,
        [&](const Frame& f) {
          const auto* txxx = as_txxx(&f);
          if (txxx == nullptr) return false;
          const std::string d = utf8(txxx->description());
          return iequal(d, field.key) || iequal(d, field.description);
        },
        ledger);
    const auto kind = field_key_kind(key);
    if (!kind) continue;
    switch (*kind) {
      case FieldKind::DiscNumber: remove_id(tag, "TPOS", ledger); break;
      case FieldKind::DiscTotal: strip_total(tag, "TPOS", ledger); break;
      case FieldKind::TrackTotal: strip_total(tag, "TRCK", ledger); break;
      default: remove_kind(tag, *kind, ledger); break;
    }
  }
}

void merge_id3v2_frames(TagLib::ID3v2::Tag& tag, Id3Frames frames, bool v23_file, FrameLedger* ledger) {
  const auto old_trck = first_text(tag, "TRCK");
  const auto old_tpos = first_text(tag, "TPOS");
  remove_txxx(tag, "tolvar_tags", ledger);
  for (auto& frame : frames) {
    const std::string id = id_of(*frame);
    if (auto* text = dynamic_cast<TextIdentificationFrame*>(frame.get()); text != nullptr && as_txxx(text) == nullptr) {
      if (id == "TRCK") text->setText(tl(merge_total(utf8(text->toString()), old_trck)));
      if (id == "TPOS") text->setText(tl(merge_total(utf8(text->toString()), old_tpos)));
      if (id == "TCON" && v23_file && text->fieldList().size() > 1) {
        std::string joined;
        for (const auto& v : text->fieldList()) {
          if (!joined.empty()) joined += "; ";
          joined += utf8(v);
        }
        text->setText(tl(joined));
      }
      remove_id(tag, id, ledger);
      if (id == "TDRC") {
        for (std::string_view old : {"TYER", "TDAT", "TIME", "TRDA"}) remove_id(tag, old, ledger);
      }
      if (id == "TDOR") remove_id(tag, "TORY", ledger);
    } else if (const auto* txxx = as_txxx(frame.get()); txxx != nullptr && v23_file) {
      // A version 2.3 file gets this value as user text; the file's own
      // ID3v2.4 frame of it would otherwise be moved over the new value when
      // the tag is fitted to version 2.3.
      if (auto v24 = v24_frame_for_user_text(utf8(txxx->description()))) remove_id(tag, *v24, ledger);
    } else if (const auto* comm = dynamic_cast<const CommentsFrame*>(frame.get()); comm != nullptr && comm->text().isEmpty()) {
      remove_plain_comments(tag, ledger);
    }
    insert_replacing(tag, std::move(frame), ledger);
  }
}

void replace_id3v2_kinds(TagLib::ID3v2::Tag& tag, const NewTag& new_tag, const std::vector<std::string>& cleared,
                         FrameLedger* ledger) {
  const auto old_trck = first_text(tag, "TRCK");
  const auto old_tpos = first_text(tag, "TPOS");
  for (const auto& item : new_tag.items) {
    // A number keeps the file's total below, so the pair's frame goes here.
    if (item.kind == FieldKind::TrackNumber || item.kind == FieldKind::TrackTotal) {
      remove_id(tag, "TRCK", ledger);
    } else if (item.kind == FieldKind::DiscNumber || item.kind == FieldKind::DiscTotal) {
      remove_id(tag, "TPOS", ledger);
    } else {
      remove_kind(tag, item.kind, ledger);
    }
  }
  for (const auto& key : cleared) {
    const auto kind = field_key_kind(key);
    if (!kind || *kind == FieldKind::Comment) continue;
    switch (*kind) {
      case FieldKind::DiscNumber: remove_id(tag, "TPOS", ledger); break;
      case FieldKind::DiscTotal: strip_total(tag, "TPOS", ledger); break;
      case FieldKind::TrackTotal: strip_total(tag, "TRCK", ledger); break;
      default: remove_kind(tag, *kind, ledger); break;
    }
  }
  for (auto& frame : id3v2_frames_of(new_tag)) {
    const std::string id = id_of(*frame);
    if (auto* text = dynamic_cast<TextIdentificationFrame*>(frame.get()); text != nullptr && as_txxx(text) == nullptr) {
      if (id == "TRCK" && !new_tag.holds(FieldKind::TrackTotal)) text->setText(tl(merge_total(utf8(text->toString()), old_trck)));
      if (id == "TPOS" && !new_tag.holds(FieldKind::DiscTotal)) text->setText(tl(merge_total(utf8(text->toString()), old_tpos)));
    }
    insert_replacing(tag, std::move(frame), ledger);
  }
}

}  // namespace tolvar::meta::tags

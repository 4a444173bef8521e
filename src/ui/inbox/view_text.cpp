#include "ui/inbox/view_text.h"

#include <charconv>

#include "base/text.h"

namespace tolvar::ui {

namespace inbox = engine::inbox;

JsonText& JsonText::punct(char c) {
  // A value after another one in an array needs its comma; one after a key doesn't.
  if (!out_.empty() && out_.back() != '{' && out_.back() != '[' && out_.back() != ':') out_ += ',';
  out_ += c;
  return *this;
}

JsonText& JsonText::key(std::string_view k) {
  if (!out_.empty() && out_.back() != '{' && out_.back() != '[') out_ += ',';
  string(k);
  out_ += ':';
  return *this;
}

JsonText& JsonText::open_array(std::string_view k) {
  key(k);
  out_ += '[';
  return *this;
}

void JsonText::string(std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  std::size_t i = 0;
  while (i < v.size()) {
    // Plain ASCII is copied a run at a time.
    std::size_t run = i;
    while (run < v.size()) {
      const auto b = static_cast<unsigned char>(v[run]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++run;
    }
    out_.append(v.data() + i, run - i);
    i = run;
    if (i >= v.size()) break;
    const auto b = static_cast<unsigned char>(v[i]);
    if (b >= 0x80) {
      const std::size_t start = i;
      const char32_t c = base::next_char_multibyte(v, i);
      if (c == 0xFFFD && v.substr(start, i - start) != "\xEF\xBF\xBD") {
        out_ += "\xEF\xBF\xBD";
      } else {
        out_.append(v.data() + start, i - start);
      }
      continue;
    }
    ++i;
    switch (b) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      default:
        out_ += "\\u00";
        out_ += kHex[b >> 4];
        out_ += kHex[b & 15];
    }
  }
  out_ += '"';
}

JsonText& JsonText::field(std::string_view k, std::string_view v) {
  key(k);
  string(v);
  return *this;
}

JsonText& JsonText::field(std::string_view k, std::int64_t v) {
  key(k);
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
  return *this;
}

JsonText& JsonText::field(std::string_view k, std::uint64_t v) {
  key(k);
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
  return *this;
}

JsonText& JsonText::field(std::string_view k, bool v) {
  key(k);
  out_ += v ? "true" : "false";
  return *this;
}

JsonText& JsonText::raw(std::string_view k, std::string_view json) {
  key(k);
  out_.append(json);
  return *this;
}

namespace {

void write_song(JsonText& out, const inbox::InboxSongView& s) {
  out.open()
      .field("id", s.id)
      .field("title", s.title)
      .field("file", s.file)
      .field("num", s.num)
      .field("dur", s.dur)
      .field("step", s.step)
      .field("status", s.status)
      .field("stuck", s.stuck)
      .field("idx", s.idx)
      .field("picked", s.picked)
      .field("can_pick", s.can_pick)
      .field("disc", s.disc)
      .field("disc_head", s.disc_head)
      .field("disc_last", s.disc_last)
      .field("last_disc", s.last_disc)
      .field("last", s.last)
      .field("chip", s.chip)
      .field("more_chips", s.more_chips)
      .close();
}

void write_songs(JsonText& out, std::string_view key, const std::vector<inbox::InboxSongView>& songs) {
  out.open_array(key);
  for (const auto& s : songs) write_song(out, s);
  out.close_array();
}

}  // namespace

void write_page(JsonText& out, const inbox::InboxPage& p) {
  out.open();
  write_songs(out, "rows", p.rows);
  out.open_array("albums");
  for (const auto& a : p.albums) {
    out.open()
        .field("key", a.key)
        .field("title", a.title)
        .field("artist", a.artist)
        .field("summary", a.summary)
        .field("kind", a.kind)
        .field("todo", a.todo)
        .field("open", a.open)
        .field("picked", a.picked);
    write_songs(out, "songs", a.songs);
    out.field("sub", a.sub).open_array("discs");
    for (const auto& d : a.discs) {
      out.open().field("number", d.number).field("label", d.label).field("meta", d.meta).field("open", d.open).field(
          "last", d.last);
      write_songs(out, "songs", d.songs);
      out.close();
    }
    out.close_array().field("flag", a.flag).field("ready", a.ready).close();
  }
  out.close_array()
      .field("watching", p.watching)
      .field("query", p.query)
      .field("ready_count", p.ready_count)
      .field("album_count", p.album_count)
      .field("todo_total", p.todo_total)
      .field("total", p.total)
      .field("needs_count", p.needs_count)
      .field("dupe_count", p.dupe_count)
      .field("error_count", p.error_count)
      .field("picked_count", p.picked_count)
      .field("can_move", p.can_move)
      .field("selected", p.selected);
}

}  // namespace tolvar::ui

// People fields and tag boxes of the tag form: chips, suggestions, keys and
// entering, and the views of the boxes.

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "core/store/featured_artists.h"
#include "engine/tags/form.h"
#include "tagkey/genre_key.h"

namespace tolvar::engine::tags {

namespace {

struct PeopleField {
  std::string_view key;
  std::size_t index;
  bool roles;
};
constexpr std::array<PeopleField, 7> kPeopleFields = {{{"artist", 1, true},
                                                       {"album_artist", 3, false},
                                                       {"composer", 10, false},
                                                       {"conductor", 18, false},
                                                       {"lyricist", 16, false},
                                                       {"producer", 17, false},
                                                       {"remixer", 19, false}}};

const PeopleField* people_field(std::string_view key) {
  for (const auto& f : kPeopleFields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

std::string feat_text(const std::vector<Person>& people) {
  std::vector<core::analysis::CreditPart> parts;
  for (const auto& p : people) parts.push_back({p.name, p.featured});
  return core::store::feat_credit_text(parts);
}

bool same_person(std::string_view a, std::string_view b) { return base::ascii_iequal(a, b); }

constexpr std::size_t kMaxSuggestions = 6;

}  // namespace

bool TagBox::changed() const {
  const auto missing = [](const std::vector<Chip>& from, const std::vector<Chip>& in) {
    return std::any_of(from.begin(), from.end(), [&](const Chip& c) {
      return std::none_of(in.begin(), in.end(), [&](const Chip& d) { return tagkey::same_genre(c.name, d.name); });
    });
  };
  return missing(chips, saved_chips) || missing(saved_chips, chips);
}

std::optional<std::vector<Person>> TagForm::field_value(std::string_view key) const {
  const auto* f = people_field(key);
  if (!f) return std::nullopt;
  const auto view = field_view(f->index);
  if (!view || (view->mixed && !view->changed)) return std::nullopt;
  if (key == "artist") return artist_people;
  std::vector<Person> out;
  if (key == "album_artist") {
    std::vector<std::string> known;
    if (const auto it = people_by_field.find(key); it != people_by_field.end()) known = it->second.names;
    for (auto& p : core::analysis::match_credit_names(view->value, known)) out.push_back({std::move(p.name), p.featured});
    return out;
  }
  std::string_view text = view->value;
  while (true) {
    const auto semi = text.find(';');
    const auto name = base::trim_white_space(text.substr(0, semi));
    if (!name.empty()) out.push_back({std::string(name), false});
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return out;
}

bool TagForm::field_state(std::string_view key) const {
  const auto* f = people_field(key);
  if (!f) return false;
  const FieldRow* row = row_at(f->index);
  return row && row->mixed && !row->changed;
}

void TagForm::set_artist_people(std::vector<Person> people) {
  const std::string text = feat_text(people);
  artist_people = std::move(people);
  set_field(1, text);
  refresh_artist_people();
}

void TagForm::set_people(std::string_view key, std::vector<Person> people) {
  const auto* f = people_field(key);
  if (!f) return;
  if (key == "artist") {
    set_artist_people(std::move(people));
    return;
  }
  if (key == "album_artist") {
    std::vector<std::string> names;
    for (auto& p : people) {
      p.featured = false;
      names.push_back(p.name);
    }
    set_field(f->index, feat_text(people));
    people_by_field[std::string(key)].names = std::move(names);
    return;
  }
  std::string text;
  for (std::size_t i = 0; i < people.size(); ++i) text += (i ? "; " : "") + people[i].name;
  set_field(f->index, text);
}

bool TagForm::accept_people(std::string_view key, std::string_view text) {
  const auto name = base::trim_white_space(text);
  const auto* f = people_field(key);
  if (name.empty() || !f) return false;
  if (key == "artist") {
    const auto before = artist_people;
    box_commit(0, name);
    return artist_people != before;
  }
  if (const auto it = people_by_field.find(key); it != people_by_field.end()) {
    it->second.draft.clear();
    it->second.highlight = 0;
    it->second.keyed = false;
  }
  auto people = field_value(key).value_or(std::vector<Person>{});
  if (std::any_of(people.begin(), people.end(), [&](const Person& p) { return same_person(p.name, name); })) return true;
  people.push_back({std::string(name), false});
  set_people(key, std::move(people));
  return true;
}

bool TagForm::people_draft(std::string_view key, std::string_view text) {
  if (!people_field(key)) return false;
  if (key == "artist") {
    drafts[0] = std::string(text);
    box_highlight[0] = 0;
    box_keyed[0] = false;
    return true;
  }
  auto& card = people_by_field[std::string(key)];
  card.draft = std::string(text);
  card.highlight = 0;
  card.keyed = false;
  return true;
}

std::string TagForm::people_draft_text(std::string_view key) const {
  if (key == "artist") return drafts[0];
  const auto it = people_by_field.find(key);
  return it == people_by_field.end() ? std::string() : it->second.draft;
}

std::vector<std::string> TagForm::artist_candidates() const {
  struct Candidate {
    std::string lower;
    std::string name;
    std::size_t count;
  };
  std::vector<Candidate> found;
  std::unordered_map<std::string, std::size_t> index;
  const auto count = [&](std::string_view text) {
    const auto t = base::trim_white_space(text);
    if (t.empty()) return;
    std::string lower = base::ascii_lower(t);
    const auto [it, fresh] = index.try_emplace(lower, found.size());
    if (!fresh) {
      ++found[it->second].count;
      return;
    }
    found.push_back({std::move(lower), std::string(t), 1});
  };
  for (const auto& r : rows) {
    count(r.artist);
    count(r.album_artist);
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.name < b.name;
  });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& c : found) out.push_back(std::move(c.name));
  return out;
}

namespace {

// Candidates that start with the draft first, then those that contain it.
std::vector<std::string> matching_people(const std::vector<std::string>& candidates, std::string_view draft,
                                         const std::vector<Person>& current) {
  const std::string typed = base::ascii_lower(base::trim_white_space(draft));
  std::vector<std::string> out;
  if (typed.empty()) return out;
  std::vector<std::string> later;
  for (const auto& c : candidates) {
    if (out.size() >= kMaxSuggestions) break;
    const std::string lower = base::ascii_lower(c);
    if (std::any_of(current.begin(), current.end(), [&](const Person& p) { return base::ascii_lower(p.name) == lower; })) {
      continue;
    }
    const auto at = lower.find(typed);
    if (at == 0) {
      out.push_back(c);
    } else if (at != std::string::npos) {
      later.push_back(c);
    }
  }
  for (auto& c : later) {
    if (out.size() >= kMaxSuggestions) break;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

std::vector<std::string> TagForm::people_suggestions(std::string_view key) const {
  if (!people_field(key)) return {};
  if (key == "artist") {
    std::vector<std::string> out;
    for (auto& s : box_suggestions(0)) out.push_back(std::move(s.text));
    return out;
  }
  return matching_people(artist_candidates(), people_draft_text(key), field_value(key).value_or(std::vector<Person>{}));
}

bool TagForm::people_enter(std::string_view key, std::string_view text) {
  if (!people_field(key)) return false;
  const auto suggestions = people_suggestions(key);
  std::size_t highlight = 0;
  if (key == "artist") {
    highlight = box_highlight[0];
  } else if (const auto it = people_by_field.find(key); it != people_by_field.end()) {
    highlight = it->second.highlight;
  }
  return accept_people(key, highlight < suggestions.size() ? std::string_view(suggestions[highlight]) : text);
}

bool TagForm::people_pick(std::string_view key, std::size_t k) {
  const auto suggestions = people_suggestions(key);
  if (k >= suggestions.size()) return false;
  return accept_people(key, suggestions[k]);
}

bool TagForm::people_role(std::string_view key, std::size_t k) {
  if (key != "artist") return false;
  return box_chip(0, k, 1).kind != 0;
}

bool TagForm::people_split(std::string_view key, std::size_t k) {
  auto people = field_value(key);
  if (!people || k >= people->size()) return false;
  auto parts = core::analysis::split_credits((*people)[k].name);
  if (parts.size() < 2) return false;
  std::vector<Person> split;
  for (auto& p : parts) split.push_back({std::move(p.name), key == "artist" && p.featured});
  people->erase(people->begin() + static_cast<std::ptrdiff_t>(k));
  people->insert(people->begin() + static_cast<std::ptrdiff_t>(k), split.begin(), split.end());
  set_people(key, std::move(*people));
  return true;
}

bool TagForm::person_left(std::string_view key, std::size_t k) {
  auto people = field_value(key);
  if (!people || k == 0 || k >= people->size()) return false;
  std::swap((*people)[k], (*people)[k - 1]);
  set_people(key, std::move(*people));
  return true;
}

bool TagForm::people_remove(std::string_view key, std::size_t k) {
  auto people = field_value(key);
  if (!people || k >= people->size()) return false;
  people->erase(people->begin() + static_cast<std::ptrdiff_t>(k));
  set_people(key, std::move(*people));
  return true;
}

std::vector<std::string> TagForm::box_chip_names(std::size_t i) const {
  std::vector<std::string> out;
  if (i < 3) {
    for (const auto& c : tag_boxes[i].chips) out.push_back(c.name);
  }
  return out;
}

std::optional<LookupRequest> TagForm::box_draft(std::size_t box, std::string_view text) {
  box = std::min<std::size_t>(box, 3);
  drafts[box] = std::string(text);
  box_highlight[box] = 0;
  box_keyed[box] = false;
  if (box == 0) return std::nullopt;
  return LookupRequest{box_lookup, box - 1, std::string(base::trim_white_space(text)), box_chip_names(box - 1)};
}

void run_tag_lookup(const LookupRequest& request) {
  if (!request.lookup || request.slot > 2) return;
  std::shared_ptr<meta::services::TagVocabulary> vocabulary;
  {
    std::lock_guard lock(request.lookup->lock);
    vocabulary = request.lookup->slots[request.slot].vocabulary;
  }
  // A few more than a box shows, so chips already entered can be left out.
  constexpr std::size_t kLookupResults = kMaxSuggestions + 6;
  std::vector<TagLookupResult> results;
  if (vocabulary && !request.query.empty()) results = vocabulary->lookup(request.query, kLookupResults);
  std::lock_guard lock(request.lookup->lock);
  auto& slot = request.lookup->slots[request.slot];
  slot.query = request.query;
  slot.results = std::move(results);
}

std::vector<BoxSuggestion> TagForm::box_suggestions(std::size_t box) const {
  std::vector<BoxSuggestion> out;
  if (box > 3) return out;
  if (box == 0) {
    const std::string hint = std::any_of(artist_people.begin(), artist_people.end(),
                                         [](const Person& p) { return !p.featured; })
                                 ? "as featured"
                                 : "as main";
    for (auto& name : matching_people(artist_candidates(), drafts[0], artist_people)) out.push_back({name, hint});
    return out;
  }
  if (base::trim_white_space(drafts[box]).empty()) return out;
  const auto chips = box_chip_names(box - 1);
  std::lock_guard lock(box_lookup->lock);
  const auto& slot = box_lookup->slots[box - 1];
  const auto query = base::trim_white_space(slot.query);
  if (query.empty()) return out;
  if (slot.fresh) return close_spellings(static_cast<int>(box - 1), slot.results, chips, query);
  for (const auto& r : slot.results) {
    if (out.size() >= kMaxSuggestions) break;
    if (std::any_of(chips.begin(), chips.end(), [&](const auto& c) { return tagkey::same_genre(c, r.name); })) continue;
    out.push_back({r.name, format_grouped(r.uses)});
  }
  return out;
}

BoxChange TagForm::box_key(std::size_t box, int step) {
  box = std::min<std::size_t>(box, 3);
  if (step == 1 || step == -1) {
    const auto n = static_cast<std::int64_t>(box_suggestions(box).size());
    if (n > 0) {
      const std::int64_t h = (static_cast<std::int64_t>(box_highlight[box]) + step) % n;
      box_highlight[box] = static_cast<std::size_t>(h < 0 ? h + n : h);
      box_keyed[box] = true;
    }
    return {1, false};
  }
  if (step == 2) {
    if (box == 0) {
      if (artist_people.empty()) return {1, false};
      auto people = artist_people;
      people.pop_back();
      set_artist_people(std::move(people));
      return {3, false};
    }
    auto& chips = tag_boxes[box - 1].chips;
    if (chips.empty()) return {1, false};
    chips.pop_back();
    return {2, false};
  }
  drafts[box].clear();
  box_highlight[box] = 0;
  box_keyed[box] = false;
  if (box > 0) {
    std::lock_guard lock(box_lookup->lock);
    auto& slot = box_lookup->slots[box - 1];
    slot.query.clear();
    slot.results.clear();
    slot.fresh = false;
  }
  return {1, false};
}

BoxChange TagForm::box_commit(std::size_t box, std::string_view text) {
  box = std::min<std::size_t>(box, 3);
  const std::string name(base::trim_white_space(text));
  if (name.empty()) return {0, true};
  drafts[box].clear();
  box_highlight[box] = 0;
  box_keyed[box] = false;
  if (box > 0) {
    {
      std::lock_guard lock(box_lookup->lock);
      auto& slot = box_lookup->slots[box - 1];
      slot.query.clear();
      slot.results.clear();
      slot.fresh = false;
    }
    add_tag(box - 1, name);
    return {2, true};
  }
  auto people = artist_people;
  if (std::none_of(people.begin(), people.end(), [&](const Person& p) { return same_person(p.name, name); })) {
    const bool has_main = std::any_of(people.begin(), people.end(), [](const Person& p) { return !p.featured; });
    people.push_back({name, has_main});
  }
  set_artist_people(std::move(people));
  return {3, true};
}

BoxChange TagForm::box_enter(std::size_t box, std::string_view text) {
  box = std::min<std::size_t>(box, 3);
  const auto suggestions = box_suggestions(box);
  if (box == 0) {
    if (box_highlight[0] < suggestions.size()) return box_commit(0, suggestions[box_highlight[0]].text);
    return box_commit(0, text);
  }
  std::shared_ptr<meta::services::TagVocabulary> vocabulary;
  bool take_highlight = false;
  {
    std::lock_guard lock(box_lookup->lock);
    auto& slot = box_lookup->slots[box - 1];
    take_highlight = (box_keyed[box] || slot.fresh) && box_highlight[box] < suggestions.size();
    if (take_highlight) {
      slot.fresh = false;
    } else {
      vocabulary = slot.vocabulary;
    }
  }
  if (take_highlight) return box_commit(box, suggestions[box_highlight[box]].text);

  const std::string typed(base::trim_white_space(text));
  if (!vocabulary) {
    if (typed.empty()) return {0, true};
    return box_commit(box, typed);
  }
  // Asked with no lock of ours held: the vocabulary has its own.
  const auto answer = meta::services::tolvar_tags_locked(*vocabulary, typed);
  switch (answer.kind) {
    case meta::services::TagAnswer::Kind::Enter:
      return box_commit(box, answer.spelling);
    case meta::services::TagAnswer::Kind::Confirm: {
      std::lock_guard lock(box_lookup->lock);
      auto& slot = box_lookup->slots[box - 1];
      slot.fresh = true;
      slot.query = typed;
      slot.results = answer.close;
      box_highlight[box] = 0;
      return {1, true};
    }
    case meta::services::TagAnswer::Kind::Refuse:
      break;
  }
  return {0, true};
}

BoxChange TagForm::box_pick(std::size_t box, std::size_t k) {
  const auto suggestions = box_suggestions(std::min<std::size_t>(box, 3));
  if (k >= suggestions.size()) return {0, true};
  return box_commit(box, suggestions[k].text);
}

void TagForm::add_tag(std::size_t i, std::string_view text) {
  const std::string typed(base::trim_white_space(text));
  if (typed.empty() || i > 2) return;
  auto& box = tag_boxes[i];
  if (std::any_of(box.chips.begin(), box.chips.end(), [&](const Chip& c) { return tagkey::same_genre(c.name, typed); })) {
    return;
  }
  for (const auto& c : box.saved_chips) {
    if (tagkey::same_genre(c.name, typed)) {
      box.chips.push_back(c);
      return;
    }
  }
  for (const auto& g : box.gathered) {
    if (tagkey::same_genre(g.name, typed)) {
      box.chips.push_back({g.name, "you"});
      return;
    }
  }
  std::shared_ptr<meta::services::TagVocabulary> vocabulary;
  {
    std::lock_guard lock(box_lookup->lock);
    vocabulary = box_lookup->slots[i].vocabulary;
  }
  std::string name = typed;
  if (vocabulary) {
    const auto answer = meta::services::tolvar_tags_locked(*vocabulary, typed);
    // Only a tag the vocabulary already knows changes the spelling.
    if (answer.kind == meta::services::TagAnswer::Kind::Enter && tagkey::same_genre(answer.spelling, typed)) {
      name = answer.spelling;
    }
  }
  box.chips.push_back({name, "you"});
}

void TagForm::toggle_tag(std::size_t i, std::string_view name) {
  if (i > 2) return;
  auto& chips = tag_boxes[i].chips;
  const auto before = chips.size();
  std::erase_if(chips, [&](const Chip& c) { return tagkey::same_genre(c.name, name); });
  if (chips.size() == before) add_tag(i, name);
}

void TagForm::add_genre(std::string_view name) {
  if (!head) return;
  const auto n = base::trim_white_space(name);
  if (n.empty()) return;
  auto& typed = head->typed_tags;
  if (std::any_of(typed.begin(), typed.end(), [&](const auto& t) { return tagkey::same_genre(t, n); })) return;
  typed.emplace_back(n);
}

BoxChange TagForm::box_chip(std::size_t box, std::size_t k, int action) {
  if (box == 0) {
    if (k >= artist_people.size()) return {0, false};
    auto people = artist_people;
    if (action == 0) {
      people.erase(people.begin() + static_cast<std::ptrdiff_t>(k));
    } else if (action == 1) {
      people[k].featured = !people[k].featured;
    } else if (action == 2) {
      const bool featured = people[k].featured;
      auto parts = core::analysis::split_credits(people[k].name);
      std::vector<Person> split;
      for (auto& p : parts) split.push_back({std::move(p.name), p.featured});
      if (featured && !split.empty()) split.front().featured = true;
      people.erase(people.begin() + static_cast<std::ptrdiff_t>(k));
      people.insert(people.begin() + static_cast<std::ptrdiff_t>(k), split.begin(), split.end());
    } else {
      return {0, false};
    }
    set_artist_people(std::move(people));
    return {3, false};
  }
  if (box > 3) return {0, false};
  auto& tb = tag_boxes[box - 1];
  std::vector<const GatheredTag*> free;
  for (const auto& g : tb.gathered) {
    if (std::none_of(tb.chips.begin(), tb.chips.end(), [&](const Chip& c) { return tagkey::same_genre(c.name, g.name); })) {
      free.push_back(&g);
    }
  }
  const std::size_t f = free.size();
  if (action == 0 && k >= f && k < f + tb.chips.size()) {
    tb.chips.erase(tb.chips.begin() + static_cast<std::ptrdiff_t>(k - f));
    return {2, false};
  }
  if (action == 3 && k < f) {
    const std::string name = free[k]->name;
    add_tag(box - 1, name);
    return {2, false};
  }
  return {0, false};
}

BoxesView TagForm::boxes_view() const {
  BoxesView view;
  bool merged_any = false;
  for (const auto& p : artist_people) {
    ChipView c;
    c.text = p.name;
    c.role = p.featured ? "FEAT." : "MAIN";
    c.main = !p.featured;
    c.merged = core::analysis::has_several_artists(p.name);
    merged_any = merged_any || c.merged;
    view.chips[0].push_back(std::move(c));
  }
  for (std::size_t b = 1; b < 4; ++b) {
    const auto& tb = tag_boxes[b - 1];
    for (const auto& g : tb.gathered) {
      if (std::any_of(tb.chips.begin(), tb.chips.end(), [&](const Chip& c) { return tagkey::same_genre(c.name, g.name); })) {
        continue;
      }
      view.chips[b].push_back({g.name, "", fmt::format("{}/{}", g.songs, g.total), false, false, true});
    }
    for (const auto& c : tb.chips) view.chips[b].push_back({c.name, "", "", false, false, false});
  }
  for (std::size_t b = 0; b < 4; ++b) {
    const auto suggestions = box_suggestions(b);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& s : suggestions) pairs.emplace_back(s.text, s.hint);
    view.ac[b] = split_at_typed(pairs, base::to_lower_full(base::trim_white_space(drafts[b])));
    const std::size_t n = suggestions.size();
    view.hi[b] = static_cast<std::uint32_t>(n == 0 ? 0 : std::min(box_highlight[b], n - 1));
    const std::string& draft = drafts[b];
    if (!draft.empty() && n > 0) {
      const std::string& text = suggestions[view.hi[b]].text;
      const std::string lower = base::to_lower_full(text);
      const std::string typed = base::to_lower_full(draft);
      if (lower.starts_with(typed) && draft.size() <= text.size() &&
          (draft.size() == text.size() || (static_cast<unsigned char>(text[draft.size()]) & 0xC0) != 0x80)) {
        view.ghost[b] = text.substr(draft.size());
      }
    }
  }
  if (merged_any) {
    view.feat_note =
        "This looks like several artists joined into one name. Split keeps them as separate artists, each linked to "
        "this track.";
  }
  return view;
}

TagBoxHeads TagForm::tag_box_heads() const {
  TagBoxHeads heads;
  const std::size_t n = picked.size();
  const std::string tracks = fmt::format("{} track{}", n, n == 1 ? "" : "s");
  if (tag_level == "release-group") {
    std::set<std::uint64_t> discs;
    for (const auto& r : rows) {
      if (picked.contains(r.id)) discs.insert(r.disc.value_or(1));
    }
    const std::size_t d = std::max<std::size_t>(1, discs.size());
    heads.note = fmt::format("Gathered from {} CD{} · {}, plus anything added here", d, d > 1 ? "s" : "", tracks);
  } else if (tag_level == "medium") {
    heads.note = fmt::format("Gathered from {}, plus anything added here", tracks);
  }
  for (std::size_t b = 0; b < 3; ++b) {
    const auto& tb = tag_boxes[b];
    heads.changed[b] = tb.changed();
    heads.above[b] = tb.above;
    for (const auto& [name, abbrs] : tb.suggestions) {
      const bool gathered = std::any_of(tb.gathered.begin(), tb.gathered.end(),
                                        [&](const GatheredTag& g) { return base::ascii_iequal(g.name, name); });
      std::string meta, from;
      const auto names = source_names(abbrs);
      for (std::size_t i = 0; i < abbrs.size(); ++i) meta += (i ? " " : "") + abbrs[i];
      for (std::size_t i = 0; i < names.size(); ++i) from += (i ? ", " : "") + names[i];
      const bool chip = std::any_of(tb.chips.begin(), tb.chips.end(),
                                    [&](const Chip& c) { return tagkey::same_genre(c.name, name); });
      heads.state[b].push_back(
          {name, meta, fmt::format("From {}{}", from, gathered ? " · already gathered from below" : ""),
           static_cast<std::uint8_t>(chip ? 0 : 2)});
    }
  }
  return heads;
}

}  // namespace tolvar::engine::tags

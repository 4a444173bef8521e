#pragma once
// `TagForm`: one tag-editing session over one or many songs, from opening to
// closing the editor. The screen that owns a form guards it with its own
// lock; the form does no input or output of its own except through the
// store path it is given for saving. Only `box_lookup` is shared with
// another thread (the tag boxes' background lookup), under its own lock,
// which is taken while the screen's lock is held and never the other way.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "core/analysis/credits.h"
#include "core/store/records.h"
#include "engine/tags/form_text.h"
#include "engine/tags/form_tree.h"
#include "engine/tags/tag_edit.h"
#include "meta/services/tag_vocabulary.h"

namespace tolvar::engine::tags {

// One loaded song as the editor lists it.
struct SongRow {
  std::optional<std::uint64_t> disc;
  std::optional<std::uint64_t> track;
  std::string title;
  std::string artist;
  std::string album;
  std::string path;
  std::string album_key;
  std::string album_artist;
  std::vector<std::string> tag_names;
  std::string feat_note;
  std::int64_t id = 0;
};

// A selection change. Kinds 0, 1 and 3 carry a new picked set (kind 1 with
// the anchor's position in `visible`); 2 and 5 belong to the screens; 4
// picks the songs under a tree node.
struct Pick {
  std::uint8_t kind = 0;
  std::uint64_t value = 0;
  std::set<std::int64_t> ids;
  std::optional<TreeKey> key;
  friend bool operator==(const Pick&, const Pick&) = default;
};

struct Person {
  std::string name;
  bool featured = false;
  friend bool operator==(const Person&, const Person&) = default;
};

// One field of the form.
struct FieldRow {
  std::string key;
  std::string label;
  // Other fields only: the source the key was found under.
  std::string group;
  std::string saved;
  std::string value;
  bool mixed = false;
  bool changed = false;
  bool read_only = false;
  // Basic fields only.
  std::string stored_value;
  std::string original_value;
  bool has_override = false;
  bool reset_to_stored = false;
};

struct Chip {
  std::string name;
  std::string source;
  friend bool operator==(const Chip&, const Chip&) = default;
};

struct GatheredTag {
  std::string name;
  std::size_t songs = 0;
  std::size_t total = 0;
  friend bool operator==(const GatheredTag&, const GatheredTag&) = default;
};

struct TagBox {
  std::vector<Chip> saved_chips;
  std::vector<Chip> chips;
  std::vector<std::string> raw_names;
  std::vector<GatheredTag> gathered;
  std::string above;
  // At most 5: a name and the abbreviations of the sources giving it.
  std::vector<std::pair<std::string, std::vector<std::string>>> suggestions;

  // Some chip was added or taken away, tags compared by genre key.
  bool changed() const;
};

struct TallyEntry {
  std::string source;
  std::string kind;
  std::string name;
  std::size_t songs = 0;
  float weight = 0;
};

using SourceTag = std::tuple<std::string, std::string, std::string>;  // (source, kind, name)

struct GenrePill {
  std::string source;
  std::string kind;
  std::string name;
  bool off = false;
  bool typed = false;
  friend bool operator==(const GenrePill&, const GenrePill&) = default;
};

struct FormHead {
  std::vector<std::int64_t> ids;
  std::array<FieldRow, 7> basic;
  std::vector<TallyEntry> tag_tally;
  std::vector<std::string> typed_tags;
  std::set<SourceTag> switched_off;
  std::string title;
  std::string subtitle;
  std::string write_note;
  std::string original_title;
  bool original_titles_differ = false;
  bool writes_files = false;
  bool no_stored_record = false;

  // Fields 1 to 13 and `write_files` of a save, or the message that stops it.
  std::variant<TagEdit, std::string> edit_head() const;
  std::vector<GenrePill> genre_pills(std::size_t limit) const;
};

// A value one source gives for one key.
struct TagValue {
  std::string source;
  std::string key;
  std::string value;
};

// One picked song's stored data, as the editors read it from the library.
struct SongTags {
  std::optional<core::store::TrackIdentity> current;
  std::optional<core::store::TrackIdentity> stored;
  std::vector<std::pair<std::string, std::string>> overrides;
  std::optional<std::string> year;
  std::vector<TagValue> tag_values;
  std::vector<core::store::TextTag> text_tags;
  std::vector<std::pair<std::string, std::string>> file_tags;
  std::optional<std::int64_t> disc;
  std::string path;
  std::int64_t id = 0;
};

struct PeopleCard {
  std::string draft;
  std::vector<std::string> names;
  std::size_t highlight = 0;
  bool keyed = false;
};

// The live suggestions of the three tag boxes, shared with the background lookup.
struct LookupSlot {
  std::string query;
  std::vector<TagLookupResult> results;
  std::shared_ptr<meta::services::TagVocabulary> vocabulary;
  bool fresh = false;
};
struct BoxLookup {
  std::mutex lock;
  std::array<LookupSlot, 3> slots;
};

// What a tag box's draft asks the screen to look up in the background.
struct LookupRequest {
  std::shared_ptr<BoxLookup> lookup;
  std::size_t slot = 0;
  std::string query;
  std::vector<std::string> chips;
};

// The background lookup a tag box's draft asks for: asks the slot's
// vocabulary with no lock held, then writes the answer into the slot under
// the slots' lock only (never the screen's).
void run_tag_lookup(const LookupRequest& request);

struct FieldView {
  std::string key;
  std::string label;
  std::string value;
  std::string hint;
  bool mixed = false;
  bool changed = false;
  bool ro = false;
  friend bool operator==(const FieldView&, const FieldView&) = default;
};

struct OtherFieldView {
  std::string key;
  std::string label;
  std::string value;
  bool heading = false;
  bool mixed = false;
  bool changed = false;
  bool ro = false;
  friend bool operator==(const OtherFieldView&, const OtherFieldView&) = default;
};

struct FieldMatch {
  std::string source;
  std::string text;
  std::string value;
  friend bool operator==(const FieldMatch&, const FieldMatch&) = default;
};

struct LookupNote {
  std::string line;
  std::string detail;
  std::uint8_t state = 1;
  friend bool operator==(const LookupNote&, const LookupNote&) = default;
};

struct ChipView {
  std::string text;
  std::string role;
  std::string n;
  bool main = false;
  bool merged = false;
  bool in = false;
  friend bool operator==(const ChipView&, const ChipView&) = default;
};

struct BoxesView {
  std::array<std::vector<ChipView>, 4> chips;
  std::array<std::vector<SuggestionView>, 4> ac;
  std::array<std::string, 4> ghost;
  std::array<std::uint32_t, 4> hi{};
  std::string feat_note;
};

struct TagBoxHeads {
  std::string note;
  std::array<bool, 3> changed{};
  std::array<std::string, 3> above;
  std::array<std::vector<PillView>, 3> state;
};

// A box operation's result: 0 nothing, 1 typing state, 2 tag chips, 3 Artist people.
struct BoxChange {
  std::uint8_t kind = 0;
  bool entered = false;
  friend bool operator==(const BoxChange&, const BoxChange&) = default;
};

struct CoverTarget {
  SongRow row;
  std::string album_line;
  std::string note;
};

// 0 nothing happened; 1 refused with `text`; 2 the library store isn't
// open; 3 queued, `text` to show meanwhile.
struct SaveStart {
  std::uint8_t code = 0;
  std::string text;
  friend bool operator==(const SaveStart&, const SaveStart&) = default;
};

// `next`: 0 ignore; 1 the save failed; 2 and 3 carry out the parked screen
// action of kind 2 or 5; 4 reload the form's view.
struct SaveOutcome {
  std::string text;
  bool is_error = false;
  bool can_undo = false;
  std::uint8_t next = 0;
  friend bool operator==(const SaveOutcome&, const SaveOutcome&) = default;
};

struct AnswerOutcome {
  std::optional<Pick> pick;
  bool save = false;
};

struct SaveSummary {
  std::string summary;
  std::string label;
  bool has_changes = false;
  friend bool operator==(const SaveSummary&, const SaveSummary&) = default;
};

using AlbumRun = std::pair<std::size_t, std::size_t>;

struct TrackRowView {
  std::string title;
  std::string artist;
  std::string album;
  std::string number;
  std::string path;
  bool picked = false;
  std::string album_header;
  std::string run_line;
  std::string disc_header;
  std::uint8_t tick = 0;
  bool multi_disc = false;
  bool last_in_run = false;
  bool disc_end = false;
};

struct TreeCounts {
  std::vector<TreeNode> nodes;
  std::optional<LevelInfo> picked;
  std::size_t albums = 0;
  std::size_t rows = 0;
  std::size_t without_feat = 0;
  std::size_t unsaved = 0;
  std::size_t picked_songs = 0;
};

// Submits an edit to the store worker; false when the store isn't open.
using EditSubmitter = std::function<bool(const TagEdit&)>;

// Field indexes: 0 to 6 the basic fields, 7 to 20 the extra fields.
inline constexpr std::size_t kBasicFields = 7;
inline constexpr std::size_t kFieldCount = 21;
std::string_view field_key(std::size_t index);
std::string_view field_row_label(std::size_t index);

class TagForm {
 public:
  TagForm(std::optional<std::string> store_path, std::optional<std::string> music_root);

  // ---- opening, loading and picks
  void load_rows(std::vector<SongRow> rows);
  void set_filter(std::string_view query);
  std::vector<std::int64_t> picked_ids() const;
  std::optional<TreeKey> first_node();
  void apply_pick(const Pick& pick);
  std::vector<TreeRow> row_snapshots(const std::vector<std::size_t>& indexes) const;
  std::vector<TreeRow> all_snapshots() const;

  // ---- views read straight from the form
  std::vector<FieldView> field_views() const;
  std::vector<std::pair<std::size_t, std::vector<FieldMatch>>> field_match_views() const;
  std::string gathered_note() const;
  LookupNote lookup_note() const;
  std::vector<OtherFieldView> other_field_views() const;

  // ---- field rows
  void build_fields(const std::vector<SongTags>& songs);
  void refresh_artist_people();

  // ---- field editing
  std::optional<std::pair<FieldView, std::vector<PillView>>> set_field(std::size_t index, std::string_view text);
  std::optional<OtherFieldView> set_more(std::string_view key, std::string_view text);
  std::optional<std::pair<FieldView, std::vector<PillView>>> accept_value(std::size_t index, std::string_view value);
  std::vector<PillView> field_pills(std::size_t index, std::string_view current) const;
  void auto_number();
  std::optional<FieldView> field_view(std::size_t index) const;

  // ---- people and tag boxes
  std::optional<std::vector<Person>> field_value(std::string_view key) const;
  bool field_state(std::string_view key) const;
  void set_people(std::string_view key, std::vector<Person> people);
  void set_artist_people(std::vector<Person> people);
  bool accept_people(std::string_view key, std::string_view text);
  bool people_draft(std::string_view key, std::string_view text);
  bool people_enter(std::string_view key, std::string_view text);
  bool people_pick(std::string_view key, std::size_t k);
  bool people_role(std::string_view key, std::size_t k);
  bool people_split(std::string_view key, std::size_t k);
  bool person_left(std::string_view key, std::size_t k);
  bool people_remove(std::string_view key, std::size_t k);
  std::string people_draft_text(std::string_view key) const;
  std::vector<std::string> people_suggestions(std::string_view key) const;
  std::vector<std::string> artist_candidates() const;

  std::optional<LookupRequest> box_draft(std::size_t box, std::string_view text);
  BoxChange box_key(std::size_t box, int step);
  BoxChange box_enter(std::size_t box, std::string_view text);
  BoxChange box_pick(std::size_t box, std::size_t k);
  BoxChange box_commit(std::size_t box, std::string_view text);
  BoxChange box_chip(std::size_t box, std::size_t k, int action);
  std::vector<BoxSuggestion> box_suggestions(std::size_t box) const;
  void add_tag(std::size_t i, std::string_view text);
  void toggle_tag(std::size_t i, std::string_view name);
  void add_genre(std::string_view name);
  BoxesView boxes_view() const;
  TagBoxHeads tag_box_heads() const;

  // ---- row picks and tree nodes
  void toggle_node(std::string_view key);
  std::optional<TreeKey> tree_pick_for(std::string_view key) const;
  Pick row_pick(std::size_t i, bool ctrl, bool shift) const;
  std::optional<Pick> click_row(std::size_t i, bool ctrl, bool shift);
  std::set<std::int64_t> all_visible_ids() const;
  std::vector<std::int64_t> release_targets() const;
  std::optional<CoverTarget> cover_target() const;

  // ---- saving and undo
  bool is_dirty() const;
  std::variant<TagEdit, std::string> edit_record() const;
  std::vector<std::int64_t> edit_targets(std::string_view key, const std::vector<std::int64_t>& ids) const;
  SaveStart save(const EditSubmitter& submit);
  SaveStart undo(const EditSubmitter& submit);
  // The answer of the edit job: its status text, and whether it failed.
  SaveOutcome save_result(bool failed, std::string_view text);
  void revert();
  void reset_tag_lookups(const std::vector<std::vector<std::string>>& lists);
  std::optional<Pick> request_pick(Pick pick);
  AnswerOutcome answer(int choice);
  std::optional<Pick> step_pick(int by);
  std::uint8_t take_refresh();
  bool replace_album_songs(const std::vector<std::int64_t>& ids);
  std::pair<std::vector<std::int64_t>, std::string> remove_targets() const;
  void toggle_source_tag(std::string_view source, std::string_view kind, std::string_view name);

  // ---- summaries
  SaveSummary save_summary(bool hands_off, bool write_files) const;
  SaveSummary save_summary_now() const;
  std::vector<AlbumRun> album_runs() const;
  std::set<std::int64_t> album_tick(std::size_t row) const;
  std::vector<TrackRowView> summary_view() const;
  std::vector<ChipView> gathered_people_chips() const;
  TreeCounts tree_view() const;

  // ---- the form's state; the screens read it for their views
  std::vector<SongRow> rows;
  std::vector<std::size_t> visible;
  std::set<std::int64_t> picked;
  std::pair<std::uint64_t, std::uint64_t> last_pick{0, 0};
  std::optional<TreeKey> tree_pick;
  std::set<TreeKey> expanded;
  std::optional<Pick> parked_pick;
  std::vector<std::int64_t> song_ids;
  std::vector<std::int64_t> built_for;

  std::optional<FormHead> head;
  std::vector<FieldRow> extra_fields;
  std::vector<FieldRow> other_fields;
  std::vector<std::string> common_values;
  std::vector<std::vector<SourceValue>> source_values;
  std::vector<std::vector<FileValue>> file_values;
  std::vector<std::pair<std::int64_t, std::int64_t>> auto_numbers;

  std::vector<Person> artist_people;
  std::vector<std::string> credit_names;
  std::vector<Person> album_artist_people;
  std::array<bool, 5> people_roles{};
  std::vector<std::pair<std::string, std::size_t>> gathered_people;
  std::size_t gathered_from = 0;
  std::array<std::string, 4> drafts;
  std::array<TagBox, 3> tag_boxes;
  std::string tag_level;
  std::array<std::size_t, 4> box_highlight{};
  std::array<bool, 4> box_keyed{};
  std::shared_ptr<BoxLookup> box_lookup = std::make_shared<BoxLookup>();
  std::map<std::string, PeopleCard, std::less<>> people_by_field;

  std::optional<TagEdit> pending_undo;
  std::optional<TagEdit> undo_record;
  std::optional<std::string> save_note;
  bool saving = false;
  bool undoing = false;
  bool single_album = false;
  bool inbox_files = false;
  bool fetched = false;
  bool fetching = false;
  bool tree_shown = false;
  std::uint8_t tree_show = 0;
  std::optional<std::string> store_path;
  std::optional<std::string> music_root;

 private:
  FieldRow* row_at(std::size_t index);
  const FieldRow* row_at(std::size_t index) const;
  std::vector<std::string> box_chip_names(std::size_t i) const;
};

// The most frequent value with non-blank text, exact comparison; the first
// to reach the top count wins. Empty when none.
std::string most_common_value(const std::vector<std::string>& values);

// "{} album{} · {} track{}".
std::string counts_line(std::size_t albums, std::size_t tracks);

// The display label of a tag key.
std::string field_label(std::string_view key);

FormHead build_head(const std::vector<SongTags>& songs, const std::optional<std::string>& music_root,
                    bool inbox_files);
std::array<TagBox, 3> build_tag_boxes(const std::vector<SongTags>& songs, std::string_view level);
std::vector<SourceValue> source_values_for(const SongTags& song, std::size_t index);
std::vector<std::pair<std::string, std::size_t>> gather_people(const std::vector<SongTags>& songs,
                                                               std::string_view level);
std::vector<Person> people_from_text(std::string_view text, const std::vector<std::string>& known,
                                     const std::vector<Person>& previous);
// One list per field index, from the file-tag values counted over the songs.
std::vector<std::vector<FileValue>> file_values_by_field(
    const std::map<std::string, std::vector<FileValue>>& counts);

// The song's value of an extra or other field: its tag values of the key,
// "You" first, distinct ones joined with "; "; else the file's own tag.
std::string tag_value_for_key(const std::vector<TagValue>& values,
                              const std::vector<std::pair<std::string, std::string>>& file_tags,
                              std::string_view key);

// The MusicBrainz recording ids of the songs and the first release id; none
// when there is neither.
std::optional<std::pair<std::vector<std::string>, std::optional<std::string>>> album_release_ids(
    const std::vector<SongTags>& songs);

}  // namespace tolvar::engine::tags

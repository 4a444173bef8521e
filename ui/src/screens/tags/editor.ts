// The tag editor page's own logic, apart from its markup so it can be
// tested: the view it draws (fields in the order the shell writes them),
// which command a key or a click sends, and the small texts of the page.

export interface TagSongRow {
  title: string;
  artist: string;
  album: string;
  num: string;
  file: string;
  picked: boolean;
  album_head: string;
  album_sub: string;
  album_ticked: number;
  disc_head: string;
  in_disc: boolean;
  last_in_album: boolean;
  last_in_disc: boolean;
}

export interface TagFieldRow {
  key: string;
  label: string;
  value: string;
  mixed: boolean;
  changed: boolean;
  ro: boolean;
  hint: string;
}

export interface TagMoreRow {
  head: boolean;
  key: string;
  label: string;
  value: string;
  mixed: boolean;
  changed: boolean;
  ro: boolean;
}

export interface TagGenreRow {
  source: string;
  kind: string;
  name: string;
  removing: boolean;
  adding: boolean;
}

export interface TagFileView {
  track: number;
  rows: [string, string][];
  note: string;
}

export interface TagTreeRow {
  key: string;
  kind: number;
  title: string;
  sub: string;
  no: string;
  genre: string;
  no_genre: boolean;
  unsaved: boolean;
  open: boolean;
  picked: boolean;
  last: boolean;
  parent_last: boolean;
  kids: boolean;
  cover: string | null;
}

export interface TagTree {
  rows: TagTreeRow[];
  counts: [number, number, number];
  show: number;
  summary: string;
  crumb: string;
  level: string;
  level_title: string;
  level_sub: string;
}

export interface TagBanner {
  state: number;
  title: string;
  note: string;
}

export interface TagPill {
  text: string;
  meta: string;
  kind: number;
  tip: string;
}

export interface TagChip {
  text: string;
  role: string;
  main: boolean;
  merged: boolean;
  inh: boolean;
  n: string;
}

export interface TagCompletion {
  hit: string;
  rest: string;
  n: string;
}

export interface TagBoxes {
  chips: TagChip[][];
  acs: TagCompletion[][];
  ghosts: string[];
  his: number[];
  warn: string;
}

export interface TagRowsView {
  note: string;
  changed: boolean[];
  above: string[];
  pills: TagPill[][];
}

export interface TagMatch {
  mbid: string;
  score: string;
  title: string;
  sub: string;
}

export interface TagEditorView {
  open: boolean;
  loading: boolean;
  songs: TagSongRow[];
  total: number;
  picked: number;
  filter: string;
  fields: TagFieldRow[];
  more: TagMoreRow[];
  genres: TagGenreRow[];
  single: boolean;
  dirty: boolean;
  summary: string;
  save_label: string;
  status: string;
  status_error: boolean;
  busy: boolean;
  can_undo: boolean;
  undo_label: string;
  confirm: boolean;
  cover: string | null;
  cover_album: string;
  cover_note: string;
  first_id: number | null;
  file: TagFileView | null;
  tolvar_tags: [string, string][];
  page: boolean;
  tree: TagTree | null;
  banner: TagBanner | null;
  pills: TagPill[][];
  boxes: TagBoxes | null;
  box_clear: number;
  tag_rows: TagRowsView | null;
  feat: TagChip[];
  feat_note: string;
  track_on: boolean[];
  unknown: boolean;
  matches: TagMatch[];
  matches_note: string;
}

// The shell writes every field in this order.
export const EDITOR_VIEW_FIELDS = [
  "open", "loading", "songs", "total", "picked", "filter", "fields", "more", "genres", "single", "dirty",
  "summary", "save_label", "status", "status_error", "busy", "can_undo", "undo_label", "confirm", "cover",
  "cover_album", "cover_note", "first_id", "file", "tolvar_tags", "page", "tree", "banner", "pills", "boxes",
  "box_clear", "tag_rows", "feat", "feat_note", "track_on", "unknown", "matches", "matches_note",
] as const;

// One of the editor's commands with its arguments; every one answers the
// whole view again.
export interface EditorCommand {
  command: string;
  args: Record<string, unknown>;
}
export type EditorDriver = (command: EditorCommand) => Promise<TagEditorView>;

// Boxes: 0 the artists, 1 genre, 2 mood, 3 free tags.
export const BOX_NAMES = ["Artist", "Genre", "Mood", "Tags"] as const;

// What a key in a box does: arrows move the highlight (wrapping), Enter
// takes the highlighted suggestion or the typed text, Escape empties the
// box, Backspace in an empty box takes its last chip. Other keys type.
export function boxKeyCommand(box: number, key: string, draft: string): EditorCommand | null {
  switch (key) {
    case "ArrowDown":
      return { command: "tags_editor_box_key", args: { b: box, k: 1 } };
    case "ArrowUp":
      return { command: "tags_editor_box_key", args: { b: box, k: -1 } };
    case "Escape":
      return { command: "tags_editor_box_key", args: { b: box, k: 0 } };
    case "Backspace":
      return draft === "" ? { command: "tags_editor_box_key", args: { b: box, k: 2 } } : null;
    case "Enter":
      return { command: "tags_editor_box_enter", args: { b: box, text: draft } };
    default:
      return null;
  }
}

// Which way a pill is drawn: the value the field holds now, a value of the
// songs' own files, or what a source suggests.
export function pillClass(kind: number): "current" | "file" | "source" {
  return kind === 0 ? "current" : kind === 1 ? "file" : "source";
}

// A field whose songs differ shows "<keep>" until typed into; its hint is
// the most common value.
export function fieldPlaceholder(row: TagFieldRow): string {
  if (!row.mixed || row.changed) return "";
  return row.hint ? `<keep> · most often ${row.hint}` : "<keep>";
}

// The tick of an album head: 0 none, 1 some, 2 all of its songs picked.
export function tickState(ticked: number): "none" | "some" | "all" {
  return ticked >= 2 ? "all" : ticked === 1 ? "some" : "none";
}

// A click on a song row: ctrl/meta toggles, shift picks a range.
export function rowClick(row: number, event: { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }): EditorCommand {
  return {
    command: "tags_editor_row_click",
    args: { row, ctrl: event.ctrlKey || event.metaKey, shift: event.shiftKey },
  };
}

// The question before unsaved edits would be lost, and its three answers.
export const QUESTION_TITLE = "Save your changes?";
export const ANSWERS = [
  { k: 1, label: "Save" },
  { k: 2, label: "Discard" },
  { k: 0, label: "Keep editing" },
] as const;

// Tree rows are indented by kind: album, disc, track.
export function treeIndent(kind: number): number {
  return Math.max(0, Math.min(2, Math.trunc(kind)));
}

// The summary under the save button: what a save would do, or the status of
// the last one.
export function saveBarText(view: Pick<TagEditorView, "status" | "summary" | "busy">): string {
  return view.busy || view.status !== "" ? view.status : view.summary;
}

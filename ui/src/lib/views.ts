// The shapes of the back end's replies, named in the command tables as
// `V.Name` (see the shell's command tables).

export type StartName = "ready" | "needs_setup" | "models_missing" | "failed";

export interface StartView {
  start: StartName;
  note: string;
  version: string;
  start_in: number;
}

export interface AboutCredit {
  lic: string;
  n: string;
  url: string;
  what: string;
}

export interface AboutView {
  credits: AboutCredit[];
  version: string;
}

export interface ListenView {
  note: string;
  ask: string | null;
  done: number;
  total: number;
  inbox: boolean;
  secs_left: number;
  getting: boolean;
}

export interface ModelDownloadView {
  total_mb: number;
  progress: number | null;
  status: string;
  eta: string;
  paused: boolean;
  running: boolean;
  downloaded: boolean;
  error: string;
  error_body: string;
}

export interface SetupView {
  path: string;
  folder_note: string;
  folder_error: string;
  settings_error: string;
  folder_chosen: boolean;
  started: boolean;
  opening: boolean;
  download: ModelDownloadView;
}

// ---- the player

export type PlayerColour = [number | null, number | null, number | null];

export interface PlayerNow {
  id: number | null;
  title: string;
  artist: string;
  playing: boolean;
  album: number | null;
  gen: number;
  cover_key: string | null;
  autoplay: boolean;
  star: number | null;
  galaxy_gen: number;
}

export interface PlayerPage {
  now: PlayerNow | null;
  sub: string;
  id: number | null;
  rating: number;
  volume: number | null;
  repeat: number;
  progress: number | null;
  elapsed: string;
  total: string;
}

export interface PlayerTimelineRow {
  kind: number;
  title: string;
  sub: string;
  k: number;
  idx: number;
  cover_key: string | null;
}

export interface PlayerTimeline {
  gen: number;
  rows: PlayerTimelineRow[];
  queued: number;
}

export interface PlayerEq {
  on: boolean;
  gains: (number | null)[];
  labels: string[];
  presets: string[];
  preset: number;
  preamp: number | null;
  norm_available: boolean;
  norm_mode: number;
  norm_last: number;
  norm_note: string;
}

export interface PlayerOutputRow {
  id: string;
  name: string;
  detail: string;
  current: boolean;
}

export interface PlayerOutput {
  rows: PlayerOutputRow[];
  note: string;
  loading: boolean;
}

export interface PlayerColours {
  key: string | null;
  colours: PlayerColour[];
  background: PlayerColour;
  cover: boolean;
}

// ---- the Library screen

export interface ShelfRow {
  pos: number;
  title: string;
  artist: string;
  sub: string;
  year: number | null;
  playing: boolean;
  few: boolean;
  checked: boolean;
  cover_key: string;
  hue: number;
}

export interface GenreRow {
  text: string;
  count: number;
  depth: number;
  caret: number;
  on: boolean;
  path: string[];
}

export interface LibraryView {
  gen: number;
  loading: boolean;
  albums: ShelfRow[];
  more: number;
  total: number;
  sel: number | null;
  genres: string[];
  genre_rows: GenreRow[];
  sort: number;
  search: string;
  empty_text: string;
  refused: string;
  refused_reason: string;
  refused_details: string;
}

export interface AlbumRating {
  key: string;
  half: number;
  manual: boolean;
  note: string;
}

export interface PanelRow {
  row: number;
  idx: number;
  n: string;
  disc_head: string;
  title: string;
  second: string;
  dur: string;
  rating: number;
  picked: boolean;
  dim: boolean;
}

export interface AlbumPanel {
  gen: number;
  pos: number;
  title: string;
  orig: string;
  artist: string;
  meta: string;
  cover_key: string;
  merged: boolean;
  fix_label: string;
  few: boolean;
  checked: boolean;
  tracks: PanelRow[];
  rating: AlbumRating;
  error: string;
}

export interface TrackView {
  gen: number;
  pos: number;
  row: number;
  album: string;
  cover_key: string;
  n: string;
  title: string;
  orig: string;
  meta: string;
  stats: { v: string; k: string }[];
  why_sound: string;
  why_words: string;
  tags: { src: string; tags: string[] }[];
  near: { idx: number; title: string; why: string; d: string; hue: number }[];
  near_foot: string;
}

export interface MergeCandidate {
  pos: number;
  title: string;
  artist: string;
  n: number;
  cover_key: string;
}

// ---- the Inbox

export interface InboxSong {
  id: number;
  title: string;
  file: string;
  num: string;
  dur: string;
  step: number;
  // 0 ready, 1 working, 2 needs the user, 3 parked duplicate, 4 unreadable, 5 not scanned
  status: number;
  stuck: boolean;
  idx: number;
  picked: boolean;
  can_pick: boolean;
  disc: number;
  disc_head: string;
  disc_last: boolean;
  last_disc: boolean;
  last: boolean;
  chip: string;
  more_chips: number;
}

export interface InboxDisc {
  number: number;
  label: string;
  meta: string;
  open: boolean;
  last: boolean;
  songs: InboxSong[];
}

export interface InboxAlbum {
  key: string;
  title: string;
  artist: string;
  summary: string;
  // 0 album, 1 not grouped yet, 2 parked duplicates, 3 moved to the Library
  kind: number;
  todo: number;
  open: boolean;
  picked: boolean;
  songs: InboxSong[];
  sub: string;
  discs: InboxDisc[];
  flag: string;
  ready: boolean;
}

export interface InboxView {
  rows: InboxSong[];
  albums: InboxAlbum[];
  watching: string;
  query: string;
  ready_count: number;
  album_count: number;
  todo_total: number;
  total: number;
  needs_count: number;
  dupe_count: number;
  error_count: number;
  picked_count: number;
  can_move: boolean;
  selected: number;
  gen: number;
  filter: number;
  waiting: number;
  todo_all: number;
  covers: Record<string, string>;
  folder: "" | "ok" | "missing" | "unreadable";
  folder_path: string;
  file_inbox: boolean;
}

export interface InboxAlbumDetail {
  key: string;
  title: string;
  sub: string;
  todo: number;
  movable: boolean;
  arrived: string;
  files: string;
  folder_label: string;
  folder: string;
  quality: string;
  issues: { text: string; link: string }[];
  has_cover: boolean;
  cover_key: string;
}

export interface InboxOutcome {
  kind: "nothing" | "refused" | "started" | "confirm";
  text: string;
}

export interface InboxDupe {
  label: string;
  meta: string;
  kept: boolean;
}

export interface InboxRowDetail {
  status: string | null;
  error_body: string | null;
  can_act: boolean | null;
  dupes: InboxDupe[] | null;
  can_swap: boolean;
}

export interface RemoveQuestion {
  what: string;
  name: string;
  summary: string;
  place: string;
  note: string;
  can_trash: boolean;
  trash_off: string;
  synced: boolean;
  nothing: boolean;
  ids: number[];
}

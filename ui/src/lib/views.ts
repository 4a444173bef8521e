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

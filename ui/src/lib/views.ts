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

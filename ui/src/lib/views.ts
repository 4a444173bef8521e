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
  [key: string]: unknown;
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

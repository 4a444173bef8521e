// The Inbox page's own logic, apart from its markup so it can be tested:
// the flat list the virtual list draws, the row addresses the commands
// send, and what an action's answer asks of the page.

import type * as V from "../../lib/views";

export const FILTERS = [
  { value: 0, label: "All" },
  { value: 1, label: "Needs you" },
  { value: 2, label: "Duplicates" },
  { value: 3, label: "Unreadable" },
] as const;

export const STATUS_WORDS = ["Ready", "Working", "Needs you", "Duplicate", "Unreadable", "Not scanned"] as const;

// One line of the list: an album's heading, a disc's heading or a song.
export type Line =
  | { kind: "album"; album: V.InboxAlbum }
  | { kind: "disc"; album: V.InboxAlbum; disc: V.InboxDisc }
  | { kind: "song"; album: V.InboxAlbum; song: V.InboxSong };

// Albums are folded until opened; while a search or filter narrows the page
// every album shows its songs. A disc heading shows only on albums split
// into discs, and a closed disc hides its songs.
export function lines(view: V.InboxView, narrowed: boolean): Line[] {
  const out: Line[] = [];
  for (const album of view.albums) {
    out.push({ kind: "album", album });
    if (!album.open && !narrowed) continue;
    for (const disc of album.discs) {
      if (disc.number !== 0) out.push({ kind: "disc", album, disc });
      if (disc.number !== 0 && !disc.open && !narrowed) continue;
      for (const song of disc.songs) out.push({ kind: "song", album, song });
    }
  }
  return out;
}

export function lineKey(line: Line): string {
  if (line.kind === "album") return `a:${line.album.key}`;
  if (line.kind === "disc") return `d:${line.album.key}:${line.disc.number}`;
  return `s:${line.song.idx}`;
}

export interface RowAddress {
  gen: number;
  row: number;
  id: number;
}

// The address a row command sends: the view's generation, the song's place
// in the view's rows and its id.
export function rowAddress(view: V.InboxView, song: V.InboxSong): RowAddress {
  return { gen: view.gen, row: song.idx, id: song.id };
}

// The selected song of a new view, found by the back end from the old one.
export function selectedSong(view: V.InboxView): V.InboxSong | null {
  return view.selected >= 0 ? (view.rows[view.selected] ?? null) : null;
}

// What the page does with an action's answer: ask the question and send
// again confirmed, or say the text.
export type OutcomeStep = { ask: string } | { say: string };

export function outcomeStep(outcome: V.InboxOutcome): OutcomeStep {
  if (outcome.kind === "confirm") return { ask: outcome.text };
  if (outcome.kind === "nothing") return { say: "Nothing to do." };
  return { say: outcome.text };
}

// Runs an action that may ask first: the question goes to `confirm`, and a
// yes sends the action again confirmed.
export async function withConfirm(
  action: (confirmed: boolean) => Promise<V.InboxOutcome>,
  confirm: (question: string) => boolean,
): Promise<string> {
  let step = outcomeStep(await action(false));
  if ("ask" in step) {
    if (!confirm(step.ask)) return "";
    step = outcomeStep(await action(true));
    if ("ask" in step) return step.ask;
  }
  return step.say;
}

// "stale" means the page showed an older list: read the view again quietly.
export function isStale(error: unknown): boolean {
  return error instanceof Error && error.message === "stale";
}

// A song the user can name and file: it has a track, and it waits for the
// user or couldn't be identified.
export function canSaveAndFile(song: V.InboxSong): boolean {
  return song.id >= 0 && song.status === 2;
}

// The folder of a song's file inside the Inbox.
export function songFolder(view: V.InboxView, song: V.InboxSong): string {
  const cut = song.file.lastIndexOf("/");
  const base = view.folder_path.replace(/\/+$/, "");
  return cut < 0 ? base : `${base}/${song.file.slice(0, cut)}`;
}

export function headerLine(view: V.InboxView): string {
  const parts = [`${view.total} ${view.total === 1 ? "file" : "files"}`];
  if (view.needs_count > 0) parts.push(`${view.needs_count} need you`);
  if (view.error_count > 0) parts.push(`${view.error_count} unreadable`);
  if (view.ready_count > 0) parts.push(`${view.ready_count} ready to move`);
  return parts.join(" · ");
}

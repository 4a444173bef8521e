import { describe, expect, it } from "vitest";

import { CommandError } from "../src/lib/ipc";
import type * as V from "../src/lib/views";
import {
  canSaveAndFile,
  headerLine,
  isStale,
  lineKey,
  lines,
  outcomeStep,
  rowAddress,
  selectedSong,
  songFolder,
  withConfirm,
} from "../src/screens/inbox/inbox";

const song = (idx: number, over: Partial<V.InboxSong> = {}): V.InboxSong => ({
  id: idx + 100,
  title: `s${idx}`,
  file: `A/${idx}.flac`,
  num: "",
  dur: "",
  step: 4,
  status: 0,
  stuck: false,
  idx,
  picked: false,
  can_pick: true,
  disc: 0,
  disc_head: "",
  disc_last: false,
  last_disc: false,
  last: false,
  chip: "",
  more_chips: 0,
  ...over,
});

const disc = (number: number, open: boolean, songs: V.InboxSong[]): V.InboxDisc => ({
  number,
  label: number ? `Disc ${number}` : "",
  meta: "",
  open,
  last: false,
  songs,
});

const album = (key: string, open: boolean, discs: V.InboxDisc[]): V.InboxAlbum => ({
  key,
  title: key,
  artist: "",
  summary: "",
  kind: 0,
  todo: 0,
  open,
  picked: false,
  songs: discs.flatMap((d) => d.songs),
  sub: "",
  discs,
  flag: "",
  ready: false,
});

const view = (albums: V.InboxAlbum[], over: Partial<V.InboxView> = {}): V.InboxView => ({
  rows: albums.flatMap((a) => a.songs),
  albums,
  watching: "…/Inbox",
  query: "",
  ready_count: 0,
  album_count: albums.length,
  todo_total: 0,
  total: 3,
  needs_count: 0,
  dupe_count: 0,
  error_count: 0,
  picked_count: 0,
  can_move: true,
  selected: -1,
  gen: 7,
  filter: 0,
  waiting: albums.length,
  todo_all: 0,
  covers: {},
  folder: "ok",
  folder_path: "/m/Inbox/",
  file_inbox: true,
  ...over,
});

describe("the Inbox list", () => {
  const two = album("two", true, [disc(1, true, [song(0)]), disc(2, false, [song(1)])]);
  const folded = album("folded", false, [disc(0, true, [song(2)])]);
  const v = view([two, folded]);

  it("shows open albums, disc headings and open discs only", () => {
    expect(lines(v, false).map(lineKey)).toEqual(["a:two", "d:two:1", "s:0", "d:two:2", "a:folded"]);
  });

  it("shows every song while a search or filter narrows the page", () => {
    expect(lines(v, true).map(lineKey)).toEqual(["a:two", "d:two:1", "s:0", "d:two:2", "s:1", "a:folded", "s:2"]);
  });

  it("addresses rows by generation, place and id, and finds the kept selection", () => {
    expect(rowAddress(v, song(1))).toEqual({ gen: 7, row: 1, id: 101 });
    expect(selectedSong(v)).toBeNull();
    expect(selectedSong(view([two], { selected: 1 }))?.idx).toBe(1);
    expect(selectedSong(view([two], { selected: 9 }))).toBeNull();
  });

  it("words the header and the folders", () => {
    expect(headerLine(view([], { total: 1 }))).toBe("1 file");
    expect(headerLine(view([], { total: 9, needs_count: 2, error_count: 1, ready_count: 3 }))).toBe(
      "9 files · 2 need you · 1 unreadable · 3 ready to move",
    );
    expect(songFolder(v, song(0))).toBe("/m/Inbox/A");
    expect(songFolder(v, song(0, { file: "top.mp3" }))).toBe("/m/Inbox");
  });

  it("offers save and file for songs that wait for the user", () => {
    expect(canSaveAndFile(song(0, { status: 2 }))).toBe(true);
    expect(canSaveAndFile(song(0, { status: 2, id: -1 }))).toBe(false);
    expect(canSaveAndFile(song(0, { status: 0 }))).toBe(false);
  });
});

describe("action answers", () => {
  it("turns each outcome into a question or a sentence", () => {
    expect(outcomeStep({ kind: "confirm", text: "2 things still to do. Move anyway?" })).toEqual({
      ask: "2 things still to do. Move anyway?",
    });
    expect(outcomeStep({ kind: "started", text: "Swapping…" })).toEqual({ say: "Swapping…" });
    expect(outcomeStep({ kind: "refused", text: "A scan is running." })).toEqual({ say: "A scan is running." });
    expect(outcomeStep({ kind: "nothing", text: "" })).toEqual({ say: "Nothing to do." });
  });

  it("asks first and sends again confirmed only on yes", async () => {
    const sent: boolean[] = [];
    const action = async (confirmed: boolean): Promise<V.InboxOutcome> => {
      sent.push(confirmed);
      return confirmed ? { kind: "started", text: "Moving “A” to your Library…" } : { kind: "confirm", text: "1 thing still to do. Move anyway?" };
    };
    const asked: string[] = [];
    expect(await withConfirm(action, (q) => (asked.push(q), true))).toBe("Moving “A” to your Library…");
    expect(sent).toEqual([false, true]);
    expect(asked).toEqual(["1 thing still to do. Move anyway?"]);
    sent.length = 0;
    expect(await withConfirm(action, () => false)).toBe("");
    expect(sent).toEqual([false]);
  });

  it("reads a stale answer as a cue to read the view again", () => {
    expect(isStale(new CommandError("inbox_row_detail", "stale"))).toBe(true);
    expect(isStale(new CommandError("inbox_row_detail", "No Inbox folder is set."))).toBe(false);
    expect(isStale("stale")).toBe(false);
  });
});

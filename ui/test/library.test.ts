import { describe, expect, it } from "vitest";

import {
  FIRST_PAGE,
  chipOn,
  chipPath,
  confirmArgs,
  coverSize,
  coverUrl,
  halfAt,
  isStale,
  loadShelf,
  markPicked,
  pickedRows,
  removeTitle,
  removingText,
  scanEndText,
  scanText,
  shownError,
  stars,
} from "../src/screens/library/library";
import { CommandError } from "../src/lib/ipc";
import type * as V from "../src/lib/views";

const row = (pos: number): V.ShelfRow => ({
  pos,
  title: `Album ${pos}`,
  artist: "A",
  sub: "A",
  year: null,
  playing: false,
  few: false,
  checked: false,
  cover_key: "00000000000000ff-0",
  hue: 1,
});

const shelf = (gen: number, albums: number[], more: number): V.LibraryView => ({
  gen,
  loading: false,
  albums: albums.map(row),
  more,
  total: albums.length + more,
  sel: null,
  genres: ["All"],
  genre_rows: [],
  sort: 0,
  search: "",
  empty_text: "",
  refused: "",
  refused_reason: "",
  refused_details: "",
});

const range = (from: number, to: number): number[] => Array.from({ length: to - from }, (_, i) => from + i);

describe("cover addresses", () => {
  it("ask for the smallest kept size that fills the picture in device pixels", () => {
    const cases: [number, number, number][] = [
      [48, 1, 150],
      [48, 2, 150],
      [48, 3.2, 225],
      [160, 1, 225],
      [160, 2, 450],
      [300, 2, 600],
      [500, 2, 800],
      [48, 0, 150],
      [48, Number.NaN, 150],
    ];
    for (const [css, ratio, size] of cases) expect(coverSize(css, ratio), `${css}@${ratio}`).toBe(size);
    expect(coverUrl("0123456789abcdef-4", 160, 2)).toBe("tolvar-cover://localhost/0123456789abcdef-4?s=450");
  });
});

describe("loading the shelf", () => {
  it("takes the first page, then the rest in one call", async () => {
    const asked: string[] = [];
    const shown: number[] = [];
    const view = await loadShelf(
      async (first) => {
        asked.push(`shelf ${first}`);
        return shelf(3, range(0, FIRST_PAGE), 100);
      },
      async (gen, from) => {
        asked.push(`rest ${gen} ${from}`);
        return range(from, from + 100).map(row);
      },
      null,
      (first) => shown.push(first.albums.length),
    );
    expect(asked).toEqual(["shelf 64", "rest 3 64"]);
    expect(shown).toEqual([64]);
    expect(view.albums).toHaveLength(164);
    expect(view.albums[163]!.pos).toBe(163);
    expect(view.more).toBe(0);
  });

  it("uses the page asked for before the script loaded, and asks for the whole shelf when the rest is stale", async () => {
    const asked: string[] = [];
    const view = await loadShelf(
      async (first) => {
        asked.push(`shelf ${first}`);
        return shelf(5, range(0, 10), 0);
      },
      async () => {
        asked.push("rest");
        throw new CommandError("library_shelf_rest", "stale");
      },
      Promise.resolve(shelf(4, range(0, 64), 1)),
    );
    expect(asked).toEqual(["rest", "shelf null"]);
    expect(view.gen).toBe(5);
  });

  it("asks again when the early page failed, and stops at a small shelf", async () => {
    const asked: (number | null)[] = [];
    const view = await loadShelf(
      async (first) => {
        asked.push(first);
        return shelf(1, [0, 1], 0);
      },
      async () => {
        throw new Error("never asked");
      },
      Promise.reject(new Error("too early")),
    );
    expect(asked).toEqual([64]);
    expect(view.albums).toHaveLength(2);
  });
});

describe("errors", () => {
  it("keep quiet about stale answers and the empty refusal", () => {
    expect(isStale(new CommandError("library_open_album", "stale"))).toBe(true);
    expect(shownError(new CommandError("library_open_album", "stale"))).toBeNull();
    expect(shownError(new CommandError("library_rename", ""))).toBeNull();
    expect(shownError(new CommandError("library_merge", "No library store"))).toBe("No library store");
  });
});

describe("genre chips", () => {
  const rows: V.GenreRow[] = [
    { text: "All", count: 3, depth: 0, caret: 0, on: false, path: [] },
    { text: "Rock", count: 2, depth: 0, caret: 1, on: false, path: ["Rock"] },
    { text: "Punk", count: 1, depth: 1, caret: 0, on: true, path: ["Rock", "Punk"] },
  ];
  it("pick the first row of their name and show it on", () => {
    expect(chipPath({ genre_rows: rows }, "All")).toEqual([]);
    expect(chipPath({ genre_rows: rows }, "Punk")).toEqual(["Rock", "Punk"]);
    expect(chipPath({ genre_rows: rows }, "Jazz")).toBeNull();
    expect(chipOn({ genre_rows: rows }, "Punk")).toBe(true);
    expect(chipOn({ genre_rows: rows }, "All")).toBe(false);
    expect(chipOn({ genre_rows: [] }, "All")).toBe(true);
  });
});

describe("the album panel", () => {
  it("shows half stars and turns a click into half stars", () => {
    expect(stars(0)).toBe("☆☆☆☆☆");
    expect(stars(7)).toBe("★★★½☆");
    expect(stars(10)).toBe("★★★★★");
    expect(stars(15)).toBe("★★★★★");
    expect(halfAt(0, false)).toBe(1);
    expect(halfAt(3, true)).toBe(8);
  });

  it("marks the rows a pick answered", () => {
    const song = (r: number): V.PanelRow => ({
      row: r,
      idx: 10 + r,
      n: `0${r + 1}`,
      disc_head: "",
      title: "t",
      second: "",
      dur: "",
      rating: 0,
      picked: r === 0,
      dim: false,
    });
    const marked = markPicked([song(0), song(1), song(2)], [1, 2]);
    expect(pickedRows(marked)).toEqual([1, 2]);
    expect(pickedRows(markPicked(marked, []))).toEqual([]);
  });
});

describe("removing", () => {
  it("sends the bin and all devices only where they were offered", () => {
    expect(confirmArgs({ can_trash: false, synced: false }, true, true)).toEqual({ trash: false, everywhere: false });
    expect(confirmArgs({ can_trash: true, synced: true }, true, false)).toEqual({ trash: true, everywhere: false });
    expect(removingText(true)).toBe("Moving the files to the Recycle Bin…");
    expect(removingText(false)).toBe("Removing…");
    expect(removeTitle({ name: "Blue", what: "Blue · Ana" })).toBe("Remove Blue?");
    expect(removeTitle({ name: "", what: "3 tracks" })).toBe("Remove 3 tracks?");
  });
});

describe("scans", () => {
  it("say how far they got and how they ended", () => {
    expect(scanText({ stage: "Reading tags", done: 3, total: 10, item: "a.flac" })).toBe("Reading tags 3 of 10 · a.flac");
    expect(scanText({ stage: "Looking for files", done: 0, total: 0, item: "" })).toBe("Looking for files");
    expect(scanEndText({ cancelled: true, error: null, files: 2 })).toBe("Scan cancelled.");
    expect(scanEndText({ cancelled: false, error: "disk full", files: 0 })).toBe("The scan stopped: disk full");
    expect(scanEndText({ cancelled: false, error: null, files: 1 })).toBe("Scan done: 1 file.");
  });
});

import { describe, expect, it } from "vitest";

import {
  answerOrEvent,
  coloursStale,
  cssColour,
  fractionAt,
  isStale,
  nextRepeat,
  playable,
} from "../src/screens/player/player";
import { CommandError } from "../src/lib/ipc";
import type * as V from "../src/lib/views";

const now = (cover_key: string | null): V.PlayerNow => ({
  id: 1,
  title: "t",
  artist: "a",
  playing: true,
  album: null,
  gen: 0,
  cover_key,
  autoplay: false,
  star: null,
  galaxy_gen: 0,
});

const colours = (key: string | null): V.PlayerColours => ({
  key,
  colours: [],
  background: [0, 0, 0],
  cover: false,
});

describe("player page logic", () => {
  it("writes linear colours as sRGB and treats null as black", () => {
    expect(cssColour([0, 0, 0])).toBe("rgb(0, 0, 0)");
    expect(cssColour([1, 1, 1])).toBe("rgb(255, 255, 255)");
    expect(cssColour([null, 2, -1])).toBe("rgb(0, 255, 0)");
  });

  it("reads the colours again only when the cover key changes", () => {
    const cases: [V.PlayerNow | null, V.PlayerColours | null, boolean][] = [
      [now("a-1"), null, true],
      [now("a-1"), colours("a-1"), false],
      [now("a-2"), colours("a-1"), true],
      [null, colours(null), false],
      [now(null), colours("a-1"), true],
    ];
    for (const [n, c, stale] of cases) expect(coloursStale(n, c)).toBe(stale);
  });

  it("keeps bar fractions, repeat modes and row kinds in range", () => {
    expect(fractionAt(50, 200)).toBe(0.25);
    expect(fractionAt(-5, 200)).toBe(0);
    expect(fractionAt(500, 200)).toBe(1);
    expect(fractionAt(10, 0)).toBe(0);
    expect([0, 1, 2, 7].map(nextRepeat)).toEqual([1, 2, 0, 0]);
    expect([0, 1, 2, 3, 4].map((kind) => playable({ kind, title: "", sub: "", k: -1, idx: 0, cover_key: null }))).toEqual([
      false,
      true,
      false,
      true,
      true,
    ]);
  });

  it("tells a stale answer from other failures", () => {
    expect(isStale(new CommandError("player_rate", "stale"))).toBe(true);
    expect(isStale(new CommandError("player_rate", "Couldn't save the rating."))).toBe(false);
    expect(isStale("stale")).toBe(false);
  });
});

describe("answerOrEvent", () => {
  it("drops an answer overtaken by an event, and shows one that came first", async () => {
    const shown: string[] = [];
    const view = answerOrEvent<string>((v) => shown.push(v));
    let answer!: (v: string) => void;
    const asked = view.ask(() => new Promise<string>((resolve) => (answer = resolve)));
    view.event("listed");
    answer("loading");
    await asked;
    expect(shown).toEqual(["listed"]);

    await view.ask(() => Promise.resolve("loading again"));
    view.event("listed again");
    expect(shown).toEqual(["listed", "loading again", "listed again"]);
  });

  it("passes a failed answer on", async () => {
    const view = answerOrEvent<string>(() => {});
    await expect(view.ask(() => Promise.reject(new Error("stale")))).rejects.toThrow("stale");
  });
});

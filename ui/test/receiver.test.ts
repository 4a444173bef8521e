import { describe, expect, it, vi } from "vitest";
// The very file the shell injects into the page, as text.
import source from "../src/receiver/receiver.js?raw";

interface Box {
  queue: { name: string; payload: unknown }[];
  deliver: (event: { name: string; payload: unknown }) => void;
  listen: (name: string, handler: (payload: unknown) => void) => () => void;
}

function freshReceiver(early: { name: string; payload: unknown }[] = []): Box {
  const win: { __tolvar_events?: unknown } = early.length ? { __tolvar_events: { queue: [...early] } } : {};
  new Function("window", source)(win);
  return win.__tolvar_events as Box;
}

describe("the event receiver", () => {
  it("hands waiting events over first, in order, then delivers as they come", () => {
    const box = freshReceiver();
    box.deliver({ name: "a", payload: 1 });
    box.deliver({ name: "b", payload: 2 });
    box.deliver({ name: "a", payload: 3 });
    const got: unknown[] = [];
    const stop = box.listen("a", (p) => got.push(p));
    box.deliver({ name: "a", payload: 4 });
    expect(got).toEqual([1, 3, 4]);
    expect(box.queue).toEqual([{ name: "b", payload: 2 }]);
    stop();
    box.deliver({ name: "a", payload: 5 });
    expect(got).toEqual([1, 3, 4]);
    expect(box.queue).toHaveLength(2);
  });

  it("keeps at most 256 events per name, dropping the oldest, and says so once", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const box = freshReceiver();
    for (let i = 0; i < 1000; i++) box.deliver({ name: "flood", payload: i });
    box.deliver({ name: "other", payload: "kept" });
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0]![0])).toContain('"flood"');
    const flood: unknown[] = [];
    box.listen("flood", (p) => flood.push(p));
    expect(flood).toHaveLength(256);
    expect(flood[0]).toBe(744);
    expect(flood[255]).toBe(999);
    const other: unknown[] = [];
    box.listen("other", (p) => other.push(p));
    expect(other).toEqual(["kept"]);
    warn.mockRestore();
  });

  it("caps what arrived before it was installed, and survives a throwing handler", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const early = Array.from({ length: 300 }, (_, i) => ({ name: "early", payload: i }));
    const box = freshReceiver(early);
    expect(box.queue).toHaveLength(256);
    const got: unknown[] = [];
    box.listen("x", () => {
      throw new Error("broken screen");
    });
    box.listen("x", (p) => got.push(p));
    box.deliver({ name: "x", payload: 1 });
    expect(got).toEqual([1]);
    expect(error).toHaveBeenCalledTimes(1);
    vi.restoreAllMocks();
  });
});

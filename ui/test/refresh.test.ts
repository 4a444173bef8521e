import { describe, expect, it } from "vitest";
import { coalescingRefresh } from "../src/lib/refresh";

// Requests whose answers the test releases in any order it likes.
function manualFetch<T>() {
  const waiting: { resolve: (v: T) => void; reject: (e: unknown) => void }[] = [];
  return {
    fetch: () => new Promise<T>((resolve, reject) => waiting.push({ resolve, reject })),
    waiting,
  };
}

const settle = () => new Promise((done) => setTimeout(done, 0));

describe("coalescingRefresh", () => {
  it("keeps one request in flight and folds every later ask into one more", async () => {
    const source = manualFetch<number>();
    const shown: number[] = [];
    const refresher = coalescingRefresh(source.fetch, (v) => shown.push(v));
    for (let i = 0; i < 10; i++) refresher.request();
    expect(source.waiting).toHaveLength(1);
    source.waiting[0]!.resolve(1);
    await settle();
    expect(source.waiting).toHaveLength(2); // the one pending ask, now sent
    source.waiting[1]!.resolve(2);
    await settle();
    expect(source.waiting).toHaveLength(2);
    expect(shown).toEqual([1, 2]);
  });

  it("asks nothing more when no event came while a request was out", async () => {
    const source = manualFetch<string>();
    const shown: string[] = [];
    const refresher = coalescingRefresh(source.fetch, (v) => shown.push(v));
    refresher.request();
    source.waiting[0]!.resolve("a");
    await settle();
    expect(source.waiting).toHaveLength(1);
    refresher.request();
    expect(source.waiting).toHaveLength(2);
  });

  it("goes on after a failed request and reports it", async () => {
    const source = manualFetch<string>();
    const shown: string[] = [];
    const errors: unknown[] = [];
    const refresher = coalescingRefresh(source.fetch, (v) => shown.push(v), (e) => errors.push(e));
    refresher.request();
    refresher.request();
    source.waiting[0]!.reject(new Error("busy"));
    await settle();
    source.waiting[1]!.resolve("b");
    await settle();
    expect(errors).toHaveLength(1);
    expect(shown).toEqual(["b"]);
  });

  it("survives a fetch that throws before it starts", async () => {
    let calls = 0;
    const errors: unknown[] = [];
    const refresher = coalescingRefresh(
      () => {
        calls += 1;
        throw new Error("no view");
      },
      () => {},
      (e) => errors.push(e),
    );
    refresher.request();
    await settle();
    refresher.request();
    await settle();
    expect(calls).toBe(2);
    expect(errors).toHaveLength(2);
  });

  it("drops answers once stopped", async () => {
    const source = manualFetch<string>();
    const shown: string[] = [];
    const refresher = coalescingRefresh(source.fetch, (v) => shown.push(v));
    refresher.request();
    refresher.request();
    refresher.stop();
    source.waiting[0]!.resolve("late");
    await settle();
    expect(shown).toEqual([]);
    expect(source.waiting).toHaveLength(1);
    refresher.request();
    expect(source.waiting).toHaveLength(1);
  });
});

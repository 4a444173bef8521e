import { describe, expect, it } from "vitest";
import { Router, screenFromHash, type RouterWindow } from "../src/lib/router";
import { screenNames, screens, startScreen } from "../src/lib/screens";

// A window whose address the test moves, as the user would.
function fakeWindow(hash: string) {
  const listeners = new Set<() => void>();
  const win = {
    location: { hash },
    history: {
      replaceState: (_data: unknown, _unused: string, url?: string) => {
        win.location.hash = url ?? "";
      },
    },
    addEventListener: (_type: "hashchange", listener: () => void) => listeners.add(listener),
    removeEventListener: (_type: "hashchange", listener: () => void) => listeners.delete(listener),
    go(next: string) {
      win.location.hash = next;
      for (const listener of [...listeners]) listener();
    },
  };
  return win satisfies RouterWindow;
}

describe("screens", () => {
  // Loading a page compiles it and everything it imports: seconds on a busy
  // machine, more than the default five.
  it("names every screen of the program, each with a page", async () => {
    expect([...screenNames].sort()).toEqual(
      [
        "library", "inbox", "inbox2", "tags", "player", "galaxy", "visualiser", "discover", "plugins",
        "settings", "account", "feedback", "listen", "listens", "setup", "visuals", "art",
      ].sort(),
    );
    for (const name of screenNames) {
      expect(screens[name].name).toBe(name);
      expect((await screens[name].load()).default).toBeTypeOf("function");
    }
  }, 60_000);

  it.each([
    [{ start: "ready", start_in: 0 }, "library"],
    [{ start: "ready", start_in: 1 }, "galaxy"],
    [{ start: "needs_setup", start_in: 1 }, "setup"],
    [{ start: "models_missing", start_in: 0 }, "setup"],
    [{ start: "failed", start_in: 0 }, "library"],
  ] as const)("starts %o on %s", (view, screen) => {
    expect(startScreen(view)).toBe(screen);
  });
});

describe("the hash router", () => {
  it.each([
    ["#/library", "library"],
    ["#/inbox2", "inbox2"],
    ["#inbox", "inbox"],
    ["#/tags/editor?id=4", "tags"],
    ["#/Library", null],
    ["#/nowhere", null],
    ["", null],
    ["#/", null],
  ] as const)("reads %j as %s", (hash, screen) => {
    expect(screenFromHash(hash)).toBe(screen);
  });

  it("keeps the screen a reload shows and falls back to the start screen", () => {
    const reloaded = new Router(fakeWindow("#/tags"), "library");
    expect(reloaded.current).toBe("tags");
    reloaded.setStart("setup"); // the address wins over the start state
    expect(reloaded.current).toBe("tags");

    const win = fakeWindow("#/not-a-screen");
    const router = new Router(win, "library");
    expect(router.current).toBe("library");
    expect(win.location.hash).toBe("#/library");
  });

  it("follows the address and tells its listeners once per change", () => {
    const win = fakeWindow("");
    const router = new Router(win, "library");
    const seen: string[] = [];
    router.subscribe((screen) => seen.push(screen));
    win.go("#/inbox");
    win.go("#/inbox");
    router.navigate("galaxy");
    win.go("#/bogus");
    expect(seen).toEqual(["library", "inbox", "galaxy", "library"]);
    expect(win.location.hash).toBe("#/library");
    router.destroy();
    win.go("#/tags");
    expect(seen).toHaveLength(4);
  });

  it("takes a start screen that arrives after load only while the address names none", () => {
    const win = fakeWindow("");
    const router = new Router(win, "library");
    router.setStart("setup");
    expect(router.current).toBe("setup");
    expect(win.location.hash).toBe("#/setup");
  });
});

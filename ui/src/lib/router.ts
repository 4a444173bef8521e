// The hash router: the address is "#/<screen>", so a reload stays on the
// screen it showed and never asks the shell for a file that isn't there.
// An address that names no screen falls back to the start screen.

import type { ScreenName } from "./screens";
import { isScreenName } from "./screens";

export function screenFromHash(hash: string): ScreenName | null {
  const name = hash.replace(/^#\/?/, "").split(/[/?]/, 1)[0] ?? "";
  return isScreenName(name) ? name : null;
}

export function hashFor(screen: ScreenName): string {
  return `#/${screen}`;
}

export interface RouterWindow {
  location: { hash: string };
  history: { replaceState(data: unknown, unused: string, url?: string): void };
  addEventListener(type: "hashchange", listener: () => void): void;
  removeEventListener(type: "hashchange", listener: () => void): void;
}

export class Router {
  #current: ScreenName;
  // Whether the address named the screen (a reload, a link, the user), not
  // only the start screen standing in for none.
  #chosen: boolean;
  #listeners = new Set<(screen: ScreenName) => void>();
  #onHash = (): void => this.#follow();

  // `start` is used when the address names no screen.
  constructor(
    private readonly win: RouterWindow,
    private start: ScreenName,
  ) {
    const named = screenFromHash(win.location.hash);
    this.#chosen = named !== null;
    this.#current = named ?? start;
    this.#settle(this.#current);
    win.addEventListener("hashchange", this.#onHash);
  }

  get current(): ScreenName {
    return this.#current;
  }

  // The start screen came later (the start state is asked for at load): it
  // applies unless the address named a screen of its own.
  setStart(start: ScreenName): void {
    this.start = start;
    if (this.#chosen) return;
    this.win.history.replaceState(null, "", hashFor(start));
    this.#follow();
  }

  navigate(screen: ScreenName): void {
    if (this.win.location.hash !== hashFor(screen)) this.win.location.hash = hashFor(screen);
    this.#follow();
  }

  subscribe(listener: (screen: ScreenName) => void): () => void {
    this.#listeners.add(listener);
    listener(this.#current);
    return () => this.#listeners.delete(listener);
  }

  destroy(): void {
    this.win.removeEventListener("hashchange", this.#onHash);
    this.#listeners.clear();
  }

  #follow(): void {
    const named = screenFromHash(this.win.location.hash);
    const next = named ?? this.start;
    if (named !== null && named !== this.#current) this.#chosen = true;
    this.#settle(next);
    if (next === this.#current) return;
    this.#current = next;
    for (const listener of [...this.#listeners]) listener(next);
  }

  // An address that names no screen is rewritten to the one shown, without
  // a new history entry.
  #settle(shown: ScreenName): void {
    if (screenFromHash(this.win.location.hash) === null) this.win.history.replaceState(null, "", hashFor(shown));
  }
}

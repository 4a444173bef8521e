// The player page's own logic, apart from its markup so it can be tested.

import type * as V from "../../lib/views";

// A colour of the view (linear light, 0..1, null when not finite) as CSS.
export function cssColour(colour: V.PlayerColour): string {
  const channel = (v: number | null): number => {
    const x = Math.min(Math.max(v ?? 0, 0), 1);
    const s = x <= 0.0031308 ? 12.92 * x : 1.055 * Math.pow(x, 1 / 2.4) - 0.055;
    return Math.round(s * 255);
  };
  return `rgb(${channel(colour[0])}, ${channel(colour[1])}, ${channel(colour[2])})`;
}

// The colours are read again only when the playing cover changes.
export function coloursStale(now: V.PlayerNow | null, colours: V.PlayerColours | null): boolean {
  if (!colours) return true;
  return (now?.cover_key ?? null) !== colours.key;
}

// Where a click on a bar of `width` pixels lands, 0..1.
export function fractionAt(offset: number, width: number): number {
  if (!(width > 0) || !Number.isFinite(offset)) return 0;
  return Math.min(Math.max(offset / width, 0), 1);
}

export const REPEAT_LABELS = ["Repeat off", "Repeat all", "Repeat one"] as const;

export function nextRepeat(mode: number): number {
  return (Math.max(0, Math.min(2, Math.trunc(mode))) + 1) % 3;
}

// Song rows of the timeline can be played; headings and the playing row can't.
export function playable(row: V.PlayerTimelineRow): boolean {
  return row.kind === 1 || row.kind === 3 || row.kind === 4;
}

// "stale" means the page shows an older list: read the view again quietly.
export function isStale(error: unknown): boolean {
  return error instanceof Error && error.message === "stale";
}

// One view fed by both a command's answer and an event. The device list's
// event can overtake the answer that says the list is still being read, so
// an answer is dropped when an event came after it was asked for: that
// event was made at least as late.
export function answerOrEvent<T>(apply: (view: T) => void): {
  event: (view: T) => void;
  ask: (request: () => Promise<T>) => Promise<void>;
} {
  let events = 0;
  return {
    event(view) {
      events += 1;
      apply(view);
    },
    async ask(request) {
      const seen = events;
      const view = await request();
      if (events === seen) apply(view);
    },
  };
}

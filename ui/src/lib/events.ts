// Events from the back end, typed by the catalogue. The shell injects the
// receiver (src/receiver/receiver.js) before any page script runs; it keeps
// events that arrive before someone listens for their name and hands them
// over first, in order.

import type { Events } from "../generated/catalogue";

export type EventName = keyof Events;

type Handler = (payload: unknown) => void;

interface Receiver {
  queue: { name: string; payload: unknown }[];
  listen?: (name: string, handler: Handler) => () => void;
}

declare global {
  interface Window {
    __tolvar_events?: Receiver;
  }
}

export function listen<K extends EventName>(name: K, handler: (payload: Events[K]) => void): () => void {
  const receiver = window.__tolvar_events;
  // Outside the shell (a plain browser, a unit test) nothing ever arrives.
  if (!receiver?.listen) return () => {};
  return receiver.listen(name, handler as Handler);
}

// Events from the back end. The shell injects the receiver before any page
// script runs, and it keeps every event that arrives before someone listens
// for its name; `listen` hands those over first, in order.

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

export function listen<T = unknown>(name: string, handler: (payload: T) => void): () => void {
  const receiver = window.__tolvar_events;
  if (!receiver?.listen) {
    // Outside the shell (a plain browser) nothing ever arrives.
    return () => {};
  }
  return receiver.listen(name, handler as Handler);
}

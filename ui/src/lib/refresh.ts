// "An event arrives → ask for the view again", done once for every screen.
// However many events arrive, at most one request is in flight and at most
// one more waits behind it (later asks fold into that one). Since requests
// never overlap, answers can't cross: a slow reply is always shown before
// the newer one it was asked before, never after it; once stopped, answers
// still on their way are dropped.

export interface Refresher {
  // Asks for the view again.
  request(): void;
  // Stops: answers still on their way are dropped.
  stop(): void;
}

export function coalescingRefresh<T>(
  fetchView: () => Promise<T>,
  show: (view: T) => void,
  onError: (error: unknown) => void = () => {},
): Refresher {
  let inFlight = false;
  let pending = false;
  let stopped = false;

  const run = (): void => {
    inFlight = true;
    pending = false;
    // A fetch that throws at once counts as a failed request too.
    new Promise<T>((resolve) => resolve(fetchView())).then(
      (view) => {
        if (!stopped) show(view);
      },
      (error: unknown) => {
        if (!stopped) onError(error);
      },
    ).finally(() => {
      inFlight = false;
      if (pending && !stopped) run();
    });
  };

  return {
    request() {
      if (stopped) return;
      if (inFlight) pending = true;
      else run();
    },
    stop() {
      stopped = true;
      pending = false;
    },
  };
}

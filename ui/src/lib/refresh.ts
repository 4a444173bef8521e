// "An event arrives → ask for the view again", done once for every screen.
// However many events arrive, at most one request is in flight and at most
// one more waits behind it (later asks fold into that one); an answer older
// than one already shown is dropped, so a slow reply never overwrites a
// newer view.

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
  // Each request is numbered; only an answer newer than the last shown counts.
  let issued = 0;
  let shown = 0;

  const run = (): void => {
    inFlight = true;
    pending = false;
    const ticket = ++issued;
    fetchView().then(
      (view) => {
        if (!stopped && ticket > shown) {
          shown = ticket;
          show(view);
        }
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

// What the whole page shares: how the program started (asked once at load)
// and the engine's errors, shown until a screen shows them its own way.

import type { StartView } from "./views";

export const pageState: { start: StartView | null; engineErrors: string[] } = $state({
  start: null,
  engineErrors: [],
});

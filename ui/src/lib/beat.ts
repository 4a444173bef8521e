// The shell's hang watch expects one beat a second while the page is
// alive, naming the screen it shows.

import { invoke } from "./ipc";

export const BEAT_MS = 1000;

export function startBeat(screen: () => string, every = BEAT_MS): () => void {
  const beat = (): void => {
    invoke("hang_beat", { visible: document.visibilityState === "visible", screen: screen() }).catch(() => {});
  };
  beat();
  const timer = setInterval(beat, every);
  return () => clearInterval(timer);
}

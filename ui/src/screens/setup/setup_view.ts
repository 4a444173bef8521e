// What the setup page shows for a view: which step it is on, the progress
// bar's width and the download's button. Kept apart from the component so
// the page's rules can be checked without a window.

import type { SetupView } from "../../lib/views";

export type SetupStep = "opening" | "waiting" | "folder";

export function setupStep(view: SetupView): SetupStep {
  if (view.opening) return "opening";
  if (view.started && view.folder_chosen) return "waiting";
  return "folder";
}

// Whole percent, 0 to 100; a progress the back end couldn't give counts 0.
export function progressPercent(view: SetupView): number {
  const p = view.download.progress;
  if (view.download.downloaded) return 100;
  if (p === null || !Number.isFinite(p)) return 0;
  return Math.round(Math.min(Math.max(p, 0), 1) * 100);
}

export type DownloadAction = "pause" | "resume" | "retry" | null;

export function downloadAction(view: SetupView): DownloadAction {
  const d = view.download;
  if (d.downloaded) return null;
  if (d.running) return d.paused ? "resume" : "pause";
  if (d.error) return "retry";
  return null;
}

// The To Do presets, in the order the back end numbers them.
export const presets = [
  { value: 0, label: "Approve fixes on their own" },
  { value: 1, label: "Suggest fixes for me to review" },
  { value: 2, label: "Leave every fix to me" },
] as const;

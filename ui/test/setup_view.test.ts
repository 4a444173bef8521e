import { describe, expect, it } from "vitest";
import { downloadAction, progressPercent, setupStep } from "../src/screens/setup/setup_view";
import type { SetupView } from "../src/lib/views";

function view(over: Partial<SetupView> = {}, download: Partial<SetupView["download"]> = {}): SetupView {
  return {
    path: "",
    folder_note: "",
    folder_error: "",
    settings_error: "",
    folder_chosen: false,
    started: false,
    opening: false,
    ...over,
    download: {
      total_mb: 193,
      progress: 0,
      status: "",
      eta: "",
      paused: false,
      running: false,
      downloaded: false,
      error: "",
      error_body: "",
      ...download,
    },
  };
}

describe("setup page", () => {
  it("moves from the folder to waiting to opening", () => {
    expect(setupStep(view())).toBe("folder");
    expect(setupStep(view({ started: true }))).toBe("folder");
    expect(setupStep(view({ started: true, folder_chosen: true }))).toBe("waiting");
    expect(setupStep(view({ opening: true }))).toBe("opening");
  });

  it("offers pause, resume or retry as the download stands", () => {
    const cases: [Partial<SetupView["download"]>, ReturnType<typeof downloadAction>][] = [
      [{}, null],
      [{ running: true }, "pause"],
      [{ running: true, paused: true }, "resume"],
      [{ error: "download a: HTTP 404" }, "retry"],
      [{ downloaded: true, running: true }, null],
    ];
    for (const [download, action] of cases) expect(downloadAction(view({}, download))).toBe(action);
  });

  it("shows progress as whole percent, a missing value as none and a finished download as full", () => {
    const cases: [Partial<SetupView["download"]>, number][] = [
      [{ progress: 0.256 }, 26],
      [{ progress: null }, 0],
      [{ progress: 1.7 }, 100],
      [{ progress: 0.1, downloaded: true }, 100],
    ];
    for (const [download, percent] of cases) expect(progressPercent(view({}, download))).toBe(percent);
  });
});

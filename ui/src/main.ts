import "./style.css";
import { listen } from "./events";
import { invoke } from "./ipc";

interface StartView {
  start: "ready" | "needs_setup" | "models_missing" | "failed";
  note: string;
  version: string;
  start_in: number;
}

const BEAT_MS = 1000;
let screen = "start";

function byId(id: string): HTMLElement {
  const element = document.getElementById(id);
  if (!element) throw new Error(`the page has no #${id}`);
  return element;
}

function startText(view: StartView): string {
  switch (view.start) {
    case "ready":
      return "Your library is ready.";
    case "needs_setup":
      return "Tolvar needs a music folder before it can start.";
    case "models_missing":
      return "Tolvar needs its listening models before it can start.";
    case "failed":
      return view.note || "Tolvar couldn't start.";
  }
}

async function showStart(): Promise<void> {
  const start = byId("start");
  try {
    const view = await invoke<StartView>("app_state");
    start.dataset.state = view.start;
    start.textContent = startText(view);
    byId("version").textContent = `Version ${view.version}`;
  } catch (error) {
    start.dataset.state = "error";
    start.textContent = `Couldn't ask Tolvar how it started: ${String(error)}`;
  }
}

function showEngineErrors(): void {
  const list = byId("events");
  listen<{ text: string }>("engine_error", (payload) => {
    const item = document.createElement("li");
    item.className = "engine-error";
    item.textContent = payload.text;
    list.append(item);
  });
}

// The shell's hang watch expects one beat a second while the page is alive.
function beat(): void {
  invoke("hang_beat", { visible: document.visibilityState === "visible", screen }).catch(() => {});
}

showEngineErrors();
void showStart();
beat();
setInterval(beat, BEAT_MS);

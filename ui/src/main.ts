// The main window's page.
import "./styles/base.css";
import { mount } from "svelte";
import App from "./app/App.svelte";
import { startBeat } from "./lib/beat";
import { listen } from "./lib/events";
import { invoke } from "./lib/ipc";
import { pageState } from "./lib/page_state.svelte";
import { Router } from "./lib/router";
import { startScreen } from "./lib/screens";

const router = new Router(window, "library");
const target = document.getElementById("app");
if (!target) throw new Error("the page has no #app");
mount(App, { target, props: { router } });

startBeat(() => router.current);

invoke("app_state").then(
  (view) => {
    pageState.start = view;
    router.setStart(startScreen(view));
    document.documentElement.dataset.start = view.start;
  },
  (error: unknown) => {
    document.documentElement.dataset.start = "error";
    console.error("Couldn't ask Tolvar how it started:", error);
  },
);

listen("engine_error", (payload) => {
  pageState.engineErrors.push(payload.text);
});

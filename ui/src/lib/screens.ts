// Every screen of the program, by the name the address and the hang watch
// use. Each screen's page is loaded when first shown; a screen whose work
// hasn't landed yet is an empty page with its name.

import type { Component } from "svelte";
import type { StartView } from "./views";

export const screenNames = [
  "library",
  "inbox",
  "inbox2",
  "tags",
  "player",
  "galaxy",
  "visualiser",
  "discover",
  "plugins",
  "settings",
  "account",
  "feedback",
  "listen",
  "listens",
  "setup",
  "visuals",
  "art",
] as const;

export type ScreenName = (typeof screenNames)[number];

export interface Screen {
  name: ScreenName;
  title: string;
  load: () => Promise<{ default: Component }>;
}

export const screens: Record<ScreenName, Screen> = {
  library: { name: "library", title: "Library", load: () => import("../screens/library/Page.svelte") },
  inbox: { name: "inbox", title: "Inbox", load: () => import("../screens/inbox/Page.svelte") },
  inbox2: { name: "inbox2", title: "Inbox (editor)", load: () => import("../screens/inbox2/Page.svelte") },
  tags: { name: "tags", title: "Tags", load: () => import("../screens/tags/Page.svelte") },
  player: { name: "player", title: "Player", load: () => import("../screens/player/Page.svelte") },
  galaxy: { name: "galaxy", title: "Galaxy", load: () => import("../screens/galaxy/Page.svelte") },
  visualiser: { name: "visualiser", title: "Visualiser", load: () => import("../screens/visualiser/Page.svelte") },
  discover: { name: "discover", title: "Discover", load: () => import("../screens/discover/Page.svelte") },
  plugins: { name: "plugins", title: "Plugins", load: () => import("../screens/plugins/Page.svelte") },
  settings: { name: "settings", title: "Settings", load: () => import("../screens/settings/Page.svelte") },
  account: { name: "account", title: "Account", load: () => import("../screens/account/Page.svelte") },
  feedback: { name: "feedback", title: "Feedback", load: () => import("../screens/feedback/Page.svelte") },
  listen: { name: "listen", title: "Listening", load: () => import("../screens/listen/Page.svelte") },
  listens: { name: "listens", title: "History", load: () => import("../screens/listens/Page.svelte") },
  setup: { name: "setup", title: "Setup", load: () => import("../screens/setup/Page.svelte") },
  visuals: { name: "visuals", title: "Record visuals", load: () => import("../screens/visuals/Page.svelte") },
  art: { name: "art", title: "Cover art", load: () => import("../screens/art/Page.svelte") },
};

export function isScreenName(name: string): name is ScreenName {
  return (screenNames as readonly string[]).includes(name);
}

// The screen the program opens on: setup until a library can be used, else
// the one the user chose to start in (the galaxy, or the Library).
export function startScreen(view: Pick<StartView, "start" | "start_in">): ScreenName {
  switch (view.start) {
    case "needs_setup":
    case "models_missing":
      return "setup";
    case "ready":
      return view.start_in > 0 ? "galaxy" : "library";
    case "failed":
      return "library";
  }
}

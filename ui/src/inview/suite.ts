// The in-view suite: what only the real shell and web engine can show.
import { mount, tick, unmount } from "svelte";
import App from "../app/App.svelte";
import { coalescingRefresh } from "../lib/refresh";
import { Router } from "../lib/router";
import { screenNames } from "../lib/screens";
import { CommandError, invoke } from "../lib/ipc";
import ListFixture from "./ListFixture.svelte";
import type { Outcome } from "./report";

type Check = () => Promise<string | void>;

function expect(ok: boolean, what: string): void {
  if (!ok) throw new Error(what);
}

// A raw command call, for bodies the typed `invoke` would never send.
async function post(command: string, body: BodyInit, type: string): Promise<[number, string]> {
  const response = await fetch(`ipc://localhost/${command}`, {
    method: "POST",
    headers: { "Content-Type": type },
    body,
  });
  return [response.status, await response.text()];
}

function frames(n: number): Promise<void> {
  return new Promise((done) => {
    const step = (): void => (--n <= 0 ? done() : void requestAnimationFrame(step));
    requestAnimationFrame(step);
  });
}

function checks(target: HTMLElement, port: number): [string, Check][] {
  return [
    [
      "a typed command goes and comes back",
      async () => {
        const view = await invoke("app_state");
        expect(["ready", "needs_setup", "models_missing", "failed"].includes(view.start), `start ${view.start}`);
        return `start ${view.start}, version ${view.version}`;
      },
    ],
    [
      "a command's argument check answers with the page's text",
      async () => {
        try {
          // Deliberately wrong, past the types.
          await invoke("hang_beat", { visible: "yes" as unknown as boolean, screen: "x" });
        } catch (error) {
          expect(error instanceof CommandError, "not a CommandError");
          const text = String((error as CommandError).value);
          expect(text.startsWith("invalid args `visible` for command `hang_beat`"), text);
          return text;
        }
        throw new Error("accepted");
      },
    ],
    [
      "a body nested 100,000 levels is refused, and the window lives",
      async () => {
        const deep = "[".repeat(100_000) + "]".repeat(100_000);
        const [status, text] = await post("app_state", deep, "application/json");
        expect(status === 400, `status ${status}`);
        expect(text.includes("nested deeper than"), text);
        await invoke("app_state");
        return text;
      },
    ],
    [
      "a body of another content type is refused",
      async () => {
        const [status, text] = await post("app_state", "{}", "text/plain");
        expect(status === 400 && text.includes("content type text/plain"), `${status} ${text}`);
      },
    ],
    [
      "a malformed body is refused",
      async () => {
        const [status, text] = await post("app_state", "{", "application/json");
        expect(status === 400 && text.includes("not JSON"), `${status} ${text}`);
      },
    ],
    [
      "an unknown command is not found",
      async () => {
        const [status, text] = await post("tags_", "{}", "application/json");
        expect(status === 400 && text === '"Command tags_ not found"', `${status} ${text}`);
      },
    ],
    [
      "no http(s) load leaves the view",
      async () => {
        const addresses = [`http://127.0.0.1:${port}/fetch`, `http://ipc.localhost:${port}/app_state`];
        for (const address of addresses) {
          const reached = await fetch(address).then(
            () => true,
            () => false,
          );
          expect(!reached, `${address} was reached`);
        }
        const image = new Image();
        const loaded = await new Promise<boolean>((done) => {
          image.onload = () => done(true);
          image.onerror = () => done(false);
          image.src = `http://127.0.0.1:${port}/image.png`;
        });
        expect(!loaded, "the image loaded");
        // A worker is held back by the filter alone.
        const worker = new Worker(new URL("./probe_worker.ts", import.meta.url), { type: "module" });
        const answer = await new Promise<string>((done) => {
          worker.onmessage = (event: MessageEvent<string>) => done(event.data);
          worker.onerror = (event) => done(`worker failed: ${event.message}`);
          worker.postMessage(`http://127.0.0.1:${port}/worker`);
        });
        worker.terminate();
        expect(answer.startsWith("blocked"), answer);
        return answer;
      },
    ],
    [
      "the mini window's page is bundled and draws",
      async () => {
        const frame = document.createElement("iframe");
        frame.src = "tolvar://localhost/mini.html";
        target.append(frame);
        await new Promise((done) => frame.addEventListener("load", done, { once: true }));
        let mini: Element | null = null;
        for (let i = 0; i < 120 && !mini; i++) {
          mini = frame.contentDocument?.querySelector("[data-screen=mini]") ?? null;
          if (!mini) await frames(1);
        }
        frame.remove();
        expect(mini !== null, "the mini page drew nothing");
      },
    ],
    [
      "no page opens a window",
      async () => {
        const opened = window.open("tolvar://localhost/index.html", "_blank");
        expect(opened === null, "a window opened");
      },
    ],
    [
      "events wait for a listener, 256 per name at most",
      async () => {
        const box = window.__tolvar_events as unknown as {
          deliver: (event: { name: string; payload: unknown }) => void;
          listen: (name: string, handler: (payload: unknown) => void) => () => void;
        };
        for (let i = 0; i < 300; i++) box.deliver({ name: "inview_flood", payload: i });
        const got: unknown[] = [];
        const stop = box.listen("inview_flood", (payload) => got.push(payload));
        stop();
        expect(got.length === 256 && got[0] === 44 && got[255] === 299, `got ${got.length} from ${String(got[0])}`);
      },
    ],
    [
      "the refresh helper keeps one request in flight against the real shell",
      async () => {
        let calls = 0;
        let shown = 0;
        const refresher = coalescingRefresh(
          () => {
            calls += 1;
            return invoke("app_state");
          },
          () => {
            shown += 1;
          },
        );
        for (let i = 0; i < 20; i++) refresher.request();
        while (calls < 2 || shown < 2) await frames(1);
        await frames(5);
        expect(calls === 2 && shown === 2, `calls ${calls}, shown ${shown}`);
      },
    ],
    [
      "the page sits on the window's ground, every control shows a focus ring, and a new screen takes the focus",
      async () => {
        const ground = getComputedStyle(document.body).backgroundColor;
        expect(ground === "rgb(18, 17, 16)", `ground ${ground}`);
        const holder = document.createElement("div");
        target.append(holder);
        const router = new Router(window, "library");
        const app = mount(App, { target: holder, props: { router } });
        await tick();
        const links = [...holder.querySelectorAll<HTMLAnchorElement>("nav a")];
        expect(links.length === screenNames.length, `${links.length} links`);
        for (const link of links) {
          link.focus();
          const ring = getComputedStyle(link).boxShadow;
          expect(document.activeElement === link && ring.includes("rgb(122, 178, 255)"), `${link.textContent}: ${ring}`);
        }
        router.navigate("inbox");
        let heading: Element | null = null;
        for (let i = 0; i < 120 && heading === null; i++) {
          await frames(1);
          const active = document.activeElement;
          if (active?.tagName === "H1" && active.textContent === "Inbox") heading = active;
        }
        await unmount(app);
        router.destroy();
        holder.remove();
        expect(heading !== null, `the focus is on ${document.activeElement?.tagName}`);
      },
    ],
    [
      "the bundled font is there",
      async () => {
        await document.fonts.load("16px Inter");
        expect(document.fonts.check("16px Inter"), "Inter isn't loaded");
      },
    ],
    [
      "a 50,000-row list draws only what is in view, and the keys move through it",
      async () => {
        const holder = document.createElement("div");
        target.append(holder);
        mount(ListFixture, { target: holder, props: { count: 50_000 } });
        await tick();
        await frames(2);
        const list = holder.querySelector<HTMLElement>("[role=listbox]")!;
        const drawn = list.querySelectorAll("[role=option]").length;
        expect(drawn > 0 && drawn < 100, `${drawn} rows drawn`);
        list.focus();
        const ring = getComputedStyle(list).boxShadow;
        expect(document.activeElement === list && ring.includes("rgb(122, 178, 255)"), `list focus: ${ring}`);
        list.dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true }));
        await tick();
        await frames(3);
        const last = list.querySelector("#row-49999");
        expect(last !== null, "the last row isn't drawn after End");
        holder.remove();
        return `${drawn} rows drawn`;
      },
    ],
  ];
}

export async function runSuite(target: HTMLElement, port: number): Promise<Outcome[]> {
  const outcomes: Outcome[] = [];
  for (const [name, check] of checks(target, port)) {
    try {
      const detail = await check();
      outcomes.push({ name, ok: true, detail: detail ?? "" });
    } catch (error) {
      outcomes.push({ name, ok: false, detail: String(error) });
    }
  }
  return outcomes;
}

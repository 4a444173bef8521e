import { afterEach, describe, expect, expectTypeOf, it, vi } from "vitest";
import { commandNames, type Commands } from "../src/generated/catalogue";
import { CommandError, invoke } from "../src/lib/ipc";
import type { StartView } from "../src/lib/views";

describe("the command catalogue", () => {
  it("lists the shell's commands with their argument and reply types", () => {
    expect(commandNames).toContain("hang_beat");
    expect(commandNames).toContain("app_state");
    expectTypeOf<Commands["hang_beat"]["args"]>().toEqualTypeOf<{ visible: boolean; screen: string }>();
    expectTypeOf<Commands["app_state"]["reply"]>().toEqualTypeOf<StartView>();
    expectTypeOf<Commands["app_update"]["reply"]>().toEqualTypeOf<string | null>();
  });
});

describe("invoke", () => {
  afterEach(() => vi.unstubAllGlobals());

  function answer(status: number, body: string, type = "application/json") {
    const fetch = vi.fn(async () => new Response(body, { status, headers: { "Content-Type": type } }));
    vi.stubGlobal("fetch", fetch);
    return fetch;
  }

  it("posts the arguments as JSON to the command's address and reads the reply", async () => {
    const fetch = answer(200, "null");
    await expect(invoke("hang_beat", { visible: true, screen: "library" })).resolves.toBeNull();
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("ipc://localhost/hang_beat");
    expect(init.body).toBe('{"visible":true,"screen":"library"}');
    expect(new Headers(init.headers).get("Content-Type")).toBe("application/json");
  });

  it("turns a rejection into a CommandError with the shell's text", async () => {
    answer(400, JSON.stringify("command hang_beat missing required key screen"));
    const error = await invoke("app_state").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CommandError);
    expect((error as CommandError).message).toBe("command hang_beat missing required key screen");
  });

  it("hands raw replies over as bytes", async () => {
    answer(200, "\x01\x02", "application/octet-stream");
    const reply: unknown = await invoke("app_update");
    expect(reply).toBeInstanceOf(Uint8Array);
  });

  it("refuses a renamed command or argument at the type check", () => {
    // @ts-expect-error: no such command
    void (() => invoke("app_stat"));
    // @ts-expect-error: the argument is called `visible`
    void (() => invoke("hang_beat", { visibl: true, screen: "x" }));
    // @ts-expect-error: `screen` is a string
    void (() => invoke("hang_beat", { visible: true, screen: 1 }));
  });
});

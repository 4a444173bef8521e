// Calls one back-end command. The catalogue, written by the build from the
// shell's command tables, types each command's arguments and reply, so a
// renamed command or argument fails the type check. Arguments go as one JSON
// object, or as raw bytes for the few commands that take a file or a
// picture; the reply is JSON or raw bytes, whichever the command sends.

import type { Commands } from "../generated/catalogue";

const COMMANDS = "ipc://localhost/";

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]["args"];
export type ReplyOf<K extends CommandName> = Commands[K]["reply"];

export class CommandError extends Error {
  constructor(
    readonly command: string,
    readonly value: unknown,
  ) {
    super(typeof value === "string" ? value : JSON.stringify(value));
  }
}

// Commands without arguments may leave them out.
type ArgsParam<K extends CommandName> =
  ArgsOf<K> extends Record<string, never> ? [args?: ArgsOf<K>] : [args: ArgsOf<K> | Uint8Array];

export async function invoke<K extends CommandName>(command: K, ...rest: ArgsParam<K>): Promise<ReplyOf<K>> {
  const args = rest[0] ?? {};
  const raw = args instanceof Uint8Array;
  const response = await fetch(COMMANDS + encodeURIComponent(command), {
    method: "POST",
    headers: { "Content-Type": raw ? "application/octet-stream" : "application/json" },
    body: raw ? (args as BodyInit) : JSON.stringify(args),
  });
  const type = response.headers.get("Content-Type") ?? "";
  const value: unknown = type.startsWith("application/json")
    ? await response.json()
    : new Uint8Array(await response.arrayBuffer());
  if (!response.ok) throw new CommandError(command, value);
  return value as ReplyOf<K>;
}

// Calls one back-end command. Arguments go as one JSON object, or as raw
// bytes for the few commands that take a file or a picture; the reply is
// JSON or raw bytes, whichever the command sends.

const COMMANDS = "ipc://localhost/";

export class CommandError extends Error {
  constructor(
    readonly command: string,
    readonly value: unknown,
  ) {
    super(typeof value === "string" ? value : JSON.stringify(value));
  }
}

export async function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> | Uint8Array = {},
): Promise<T> {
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
  return value as T;
}

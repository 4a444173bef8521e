// The in-view page reports to the test that loaded it through a command row
// only that test adds ("test_report"); the program itself has no such row.

export interface Outcome {
  name: string;
  ok: boolean;
  detail: string;
}

export async function report(kind: string, body: unknown): Promise<void> {
  await fetch("ipc://localhost/test_report", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ kind, body }),
  });
}

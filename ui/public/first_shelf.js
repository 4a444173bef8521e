// The Library's first page is asked for before the script bundle has
// loaded, so the shelf can show as soon as the bundle starts; the page takes
// this answer over once (src/screens/library/Page.svelte).
(() => {
  const asked = fetch("ipc://localhost/library_shelf", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ first: 64 }),
  }).then((response) => (response.ok ? response.json() : Promise.reject(new Error("first shelf refused"))));
  // Nobody may take it over (another screen opened first): no unhandled rejection then.
  asked.catch(() => {});
  window.__tolvar_first_shelf = asked;
})();

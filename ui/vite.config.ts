import { svelte } from "@sveltejs/vite-plugin-svelte";
import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

// The shell serves dist/ from its own scheme at tolvar://localhost/, under a
// content-security policy that admits no inline script and no eval:
// everything must be a file of its own, and Svelte compiles its components
// ahead of time. Three pages: the main window, the mini player and the
// in-view test page.
export default defineConfig({
  base: "/",
  plugins: [svelte()],
  // Page tests mount components in happy-dom, which needs Svelte's browser build.
  resolve: process.env.VITEST ? { conditions: ["browser"] } : {},
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        mini: resolve(import.meta.dirname, "mini.html"),
        inview: resolve(import.meta.dirname, "inview.html"),
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["test/**/*.test.ts", "test/**/*.test.svelte.ts"],
  },
});

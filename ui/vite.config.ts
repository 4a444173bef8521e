import { defineConfig } from "vite";

// The shell serves dist/ from its own scheme at tolvar://localhost/, under a
// content-security policy that admits no inline script: everything must be a
// file of its own.
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});

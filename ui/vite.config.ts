/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The program embeds exactly three files (index.html, one script, one style
// sheet) and serves them from its own origin, so everything is bundled into a
// single module and a single style sheet and nothing is left for a second
// request: no code splitting, no preload helper, no separate asset files.
export default defineConfig({
  plugins: [react()],
  publicDir: false,
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2020",
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 100_000_000,
    sourcemap: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index-[hash].js",
        // The one style sheet is named after the entry, like the script.
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/unit/setup.ts"],
    restoreMocks: true,
    // generous bounds: the machine running the tests may be busy building other things
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});

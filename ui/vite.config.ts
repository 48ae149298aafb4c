import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";

const version = process.env.TARVENEL_VERSION ?? JSON.parse(readFileSync("package.json", "utf8")).version;

// Fixed output names: the shell embeds the files under these keys.
export default defineConfig({
  plugins: [react()],
  define: { __APP_VERSION__: JSON.stringify(version) },
  publicDir: process.env.TARVENEL_PUBLIC_DIR ?? false,
  build: {
    outDir: process.env.TARVENEL_UI_OUT ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 8192,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: (asset) =>
          asset.names?.some((n) => n.endsWith(".css")) ? "assets/index.css" : "assets/[name][extname]",
      },
    },
  },
  test: {
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    environment: "jsdom",
    // No time limits: the tests drive real programs (the core, ImageMagick) whose speed is the
    // machine's load. ctest's limit is what ends a test that hangs.
    testTimeout: 0,
    hookTimeout: 0,
  },
});

import { defineConfig } from "vite";

// Fixed output names: the shell embeds the build as it is, and pages name no hashed files.
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: (info) =>
          info.name && info.name.endsWith(".css") ? "assets/index.css" : "assets/[name][extname]",
      },
    },
  },
});

import { MantineProvider, localStorageColorSchemeManager, Autocomplete, Textarea, TextInput } from "@mantine/core";
import { Notifications } from "@mantine/notifications";
import { RouterProvider } from "@tanstack/react-router";
import { useAtomValue } from "jotai";
import { useEffect, useMemo } from "react";
import { createRoot } from "react-dom/client";
import { commands } from "./bindings";
import { commandLineFile, listen } from "./bridge";
import { router } from "./router";
import { COLOR_SCHEME_KEY, fontSizeAtom, pieceSetAtom, primaryColorAtom, spellCheckAtom } from "./state/settings";
import { makeTheme } from "./theme";
import { logInfo } from "./utils/log";
import { openFileInTab } from "./utils/openFile";

const colorSchemeManager = localStorageColorSchemeManager({ key: COLOR_SCHEME_KEY });

/** Keeps one style-sheet link in the head pointing at the chosen piece set. */
function usePieceSetSheet(pieceSet: string) {
  useEffect(() => {
    const link = document.createElement("link");
    link.rel = "stylesheet";
    link.href = `/pieces/${pieceSet}.css`;
    link.dataset.pieceSet = pieceSet;
    document.head.appendChild(link);
    return () => link.remove();
  }, [pieceSet]);
}

// Terminal colour escapes, removed before a log record reaches the console.
// eslint-disable-next-line no-control-regex -- the escape character is what it matches
const ANSI = /\u001b\[[0-9;]*m/g;

/** The start-up task: each step awaited; a failure skips the rest and leaves the interface usable. */
async function startUp() {
  try {
    // Shows the window, created hidden; its result is not looked at.
    await commands.closeSplashscreen();
    await listen<{ level: number; message: string }>("log://log", ({ payload }) => {
      const text = payload.message.replace(ANSI, "");
      const log = [console.log, console.log, console.debug, console.info, console.warn, console.error];
      (log[payload.level] ?? console.log)(text);
    });
    logInfo("The user interface has started");
    const file = await commandLineFile();
    if (typeof file === "string") {
      logInfo(`Opening file from command line: ${file}`);
      openFileInTab(file).catch(() => {});
    }
  } catch {
    // The window is already visible; the remaining steps are skipped.
  }
}

function Root() {
  const pieceSet = useAtomValue(pieceSetAtom);
  const accent = useAtomValue(primaryColorAtom);
  const spellCheck = useAtomValue(spellCheckAtom);
  const fontSize = useAtomValue(fontSizeAtom);
  usePieceSetSheet(pieceSet);

  useEffect(() => {
    document.documentElement.style.fontSize = `${fontSize}%`;
  }, [fontSize]);
  useEffect(() => {
    void startUp();
  }, []);

  const theme = useMemo(() => {
    const base = makeTheme(accent);
    const spell = { defaultProps: { spellCheck } };
    return {
      ...base,
      components: {
        ...base.components,
        TextInput: TextInput.extend(spell),
        Autocomplete: Autocomplete.extend(spell),
        Textarea: Textarea.extend(spell),
      },
    };
  }, [accent, spellCheck]);

  return (
    <MantineProvider theme={theme} defaultColorScheme="dark" colorSchemeManager={colorSchemeManager}>
      <Notifications />
      <RouterProvider router={router} />
    </MantineProvider>
  );
}

export function mountApp(element: HTMLElement) {
  createRoot(element).render(<Root />);
}

import { AppShell } from "@mantine/core";
import { Outlet } from "@tanstack/react-router";
import { useAtomValue } from "jotai";
import { useState } from "react";
import { keybindsAtom, nativeBarAtom } from "../state/settings";
import { useCompactLeave } from "../state/compact";
import { compactFlagAtom } from "../state/ui";
import { useShortcut } from "../utils/shortcuts";
import { AboutDialog } from "./AboutDialog";
import { SideBar } from "./SideBar";
import { useAppMenu, useFileActions } from "./useAppMenu";

export function AppLayout() {
  const compact = useAtomValue(compactFlagAtom);
  // Read, but the window always uses the native title bar and menu.
  useAtomValue(nativeBarAtom);
  const [about, setAbout] = useState(false);
  const keybinds = useAtomValue(keybindsAtom);
  const files = useFileActions();
  useAppMenu(() => setAbout(true));
  useCompactLeave();
  useShortcut(keybinds.NEW_TAB.keys, () => void files.newTab(), { preventDefault: true });
  useShortcut(keybinds.OPEN_FILE.keys, () => void files.openFile().catch(() => {}), { preventDefault: true });

  const dialog = <AboutDialog opened={about} onClose={() => setAbout(false)} />;
  if (compact)
    return (
      <main className="page-area" style={{ height: "100vh" }}>
        <Outlet />
        {dialog}
      </main>
    );
  return (
    <AppShell navbar={{ width: "3rem", breakpoint: 0 }} padding={0}>
      <AppShell.Navbar>
        <SideBar />
      </AppShell.Navbar>
      <AppShell.Main className="page-area" style={{ height: "100vh" }}>
        <Outlet />
      </AppShell.Main>
      {dialog}
    </AppShell>
  );
}

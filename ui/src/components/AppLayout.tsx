import { AppShell } from "@mantine/core";
import { Outlet } from "@tanstack/react-router";
import { useAtomValue } from "jotai";
import { nativeBarAtom } from "../state/settings";
import { compactFlagAtom } from "../state/ui";
import { SideBar } from "./SideBar";

export function AppLayout() {
  const compact = useAtomValue(compactFlagAtom);
  // Read, but the window always uses the native title bar and menu.
  useAtomValue(nativeBarAtom);
  if (compact)
    return (
      <main className="page-area" style={{ height: "100vh" }}>
        <Outlet />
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
    </AppShell>
  );
}

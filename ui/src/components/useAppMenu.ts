// The layout's side of the native menu: rebuilt when its texts or accelerators change, and
// the actions of its items.
import { notifications } from "@mantine/notifications";
import { useNavigate } from "@tanstack/react-router";
import { useAtomValue } from "jotai";
import { useEffect, useMemo, useRef } from "react";
import { useTranslation } from "react-i18next";
import { listen } from "../bridge";
import { docsUrl, serviceUrl } from "../services";
import { clearSavedData, keybindsAtom } from "../state/settings";
import { createNewTab } from "../state/tabs";
import { logError } from "../utils/log";
import { describeMenu, installMenu, MENU_EVENT, type MenuId, menuItems } from "../utils/menu";
import { openFileInTab } from "../utils/openFile";
import { askYesNo, chooseFile, exitApp, openWithDefault, resolveFolder } from "../utils/shell";
import { checkForUpdates } from "../utils/updater";

const failed = (e: unknown) => {
  const message = e instanceof Error ? e.message : String(e);
  logError(message);
  notifications.show({ title: "Error", message, color: "red" });
};

/** The actions that the File menu and the layout's shortcuts share. */
export function useFileActions() {
  const navigate = useNavigate();
  const { t } = useTranslation();
  return useMemo(
    () => ({
      newTab: async () => {
        await navigate({ to: "/" });
        createNewTab();
      },
      openFile: async () => {
        const path = await chooseFile([{ name: "PGN file", extensions: ["pgn"] }]);
        if (typeof path !== "string") return;
        await navigate({ to: "/" });
        await openFileInTab(path).catch(() => {});
      },
      t,
    }),
    [navigate, t],
  );
}

async function openLogs() {
  const path = await resolveFolder("AppLog", "tarvenel.log");
  await openWithDefault(path);
  notifications.show({ title: "Logs", message: `Opened logs in ${path}` });
}

async function askToClear() {
  if (await askYesNo("Are you sure you want to clear all saved data?", "Clear data")) await clearSavedData();
}

export function useAppMenu(openAbout: () => void) {
  const { t } = useTranslation();
  const keybinds = useAtomValue(keybindsAtom);
  const files = useFileActions();
  const items = JSON.stringify(menuItems(describeMenu(t, keybinds)));

  useEffect(() => {
    installMenu(JSON.parse(items)).catch((e) => logError(`The menu could not be built: ${String(e)}`));
  }, [items]);

  const actions = useRef<Record<MenuId, () => unknown>>(null!);
  actions.current = {
    new_tab: files.newTab,
    open_file: files.openFile,
    exit: () => exitApp(0),
    reload: () => window.location.reload(),
    documentation: () => openWithDefault(docsUrl()),
    clear_saved_data: askToClear,
    logs: openLogs,
    contact_me: () => openWithDefault(serviceUrl("contact")),
    check_for_updates: checkForUpdates,
    about: openAbout,
  };
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let live = true;
    void listen<string>(MENU_EVENT, ({ payload }) => {
      const action = actions.current[payload as MenuId];
      if (action) void Promise.resolve().then(action).catch(failed);
    })
      .then((stop) => (live ? (unlisten = stop) : stop()))
      .catch(() => {});
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);
}

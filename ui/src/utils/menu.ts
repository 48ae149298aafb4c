// The native menu bar: its description, and how it is built through the shell's menu plugin.
import { invoke } from "../bridge";
import { accelerator, type Keybinds } from "../state/keybinds";

/** The ids of the command items; a chosen item arrives as "tarvenel://menu" with its id. */
export const MENU_IDS = [
  "new_tab",
  "open_file",
  "exit",
  "reload",
  "documentation",
  "clear_saved_data",
  "logs",
  "contact_me",
  "check_for_updates",
  "about",
] as const;
export type MenuId = (typeof MENU_IDS)[number];
export const MENU_EVENT = "tarvenel://menu";

export type StandardItem = "Undo" | "Redo" | "Cut" | "Copy" | "Paste" | "SelectAll";
export type MenuOption =
  { label: "divider" } | { label: string; predefined: StandardItem } | { label: string; id: MenuId; shortcut?: string };
export type MenuDescription = { label: string; options: MenuOption[] }[];

/** The four menus with translated labels and the two configurable shortcuts. */
export function describeMenu(t: (key: string) => string, keybinds: Keybinds): MenuDescription {
  const standard = (predefined: StandardItem): MenuOption => ({ label: predefined, predefined });
  const divider: MenuOption = { label: "divider" };
  return [
    {
      label: t("Menu.File"),
      options: [
        { label: t("Menu.File.NewTab"), id: "new_tab", shortcut: keybinds.NEW_TAB.keys },
        { label: t("Menu.File.OpenFile"), id: "open_file", shortcut: keybinds.OPEN_FILE.keys },
        { label: t("Menu.File.Exit"), id: "exit" },
      ],
    },
    {
      label: t("Menu.Edit"),
      options: [
        standard("Undo"),
        standard("Redo"),
        divider,
        standard("Cut"),
        standard("Copy"),
        standard("Paste"),
        divider,
        standard("SelectAll"),
      ],
    },
    { label: t("Menu.View"), options: [{ label: t("Menu.View.Reload"), id: "reload", shortcut: "Ctrl+R" }] },
    {
      label: t("Menu.Help"),
      options: [
        { label: t("Menu.Help.Documentation"), id: "documentation" },
        { label: t("Menu.Help.ClearSavedData"), id: "clear_saved_data" },
        { label: t("Menu.Help.OpenLogs"), id: "logs" },
        divider,
        { label: t("Menu.Help.ContactMe"), id: "contact_me" },
        { label: t("Menu.Help.CheckUpdate"), id: "check_for_updates" },
        { label: t("Menu.Help.About"), id: "about" },
      ],
    },
  ];
}

export type MenuItem =
  | { item: "Separator" }
  | { item: StandardItem }
  | { id: string; text: string; accelerator?: string }
  | { text: string; items: MenuItem[] };

/** The plugin's items for a description: accelerators built from the parsed combination;
 * one the menu cannot express is left off. */
export function menuItems(description: MenuDescription): MenuItem[] {
  return description.map(({ label, options }) => ({
    text: label,
    items: options.map((option): MenuItem => {
      if ("predefined" in option) return { item: option.predefined };
      if (!("id" in option)) return { item: "Separator" };
      const keys = option.shortcut === undefined ? undefined : accelerator(option.shortcut);
      return keys === undefined
        ? { id: option.id, text: option.label }
        : { id: option.id, text: option.label, accelerator: keys };
    }),
  }));
}

/** Builds the menu and installs it as the application menu; the window's decorations are
 * switched on after each build. A failing build leaves the previous menu in place. */
export function buildAppMenu(description: MenuDescription): Promise<void> {
  return installMenu(menuItems(description));
}

export async function installMenu(items: MenuItem[]): Promise<void> {
  const rid = await invoke<number>("plugin:menu|new", { items });
  await invoke("plugin:menu|set_as_app_menu", { rid });
  await invoke("plugin:window|set_decorations", { value: true });
}

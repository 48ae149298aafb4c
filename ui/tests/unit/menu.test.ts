import { describe, expect, it } from "vitest";
import { defaultKeybinds } from "../../src/state/keybinds";
import { describeMenu, MENU_IDS, menuItems } from "../../src/utils/menu";

const t = (key: string) => `<${key}>`;

describe("the menu description", () => {
  it("holds the four menus and the ten command items in order", () => {
    const menus = describeMenu(t, defaultKeybinds);
    expect(menus.map((m) => m.label)).toEqual(["<Menu.File>", "<Menu.Edit>", "<Menu.View>", "<Menu.Help>"]);
    const ids = menus.flatMap((m) => m.options.flatMap((o) => ("id" in o ? [o.id] : [])));
    expect(ids).toEqual([...MENU_IDS].filter((id) => ids.includes(id)));
    expect([...ids].sort()).toEqual([...MENU_IDS].sort());
  });

  it("hands the plugin submenus with standard Edit items, separators and accelerators", () => {
    const [file, edit, view, help] = menuItems(describeMenu(t, defaultKeybinds)) as {
      text: string;
      items: Record<string, unknown>[];
    }[];
    expect(file.items).toEqual([
      { id: "new_tab", text: "<Menu.File.NewTab>", accelerator: "Ctrl+T" },
      { id: "open_file", text: "<Menu.File.OpenFile>", accelerator: "Ctrl+O" },
      { id: "exit", text: "<Menu.File.Exit>" },
    ]);
    expect(edit.items.map((i) => i.item)).toEqual([
      "Undo",
      "Redo",
      "Separator",
      "Cut",
      "Copy",
      "Paste",
      "Separator",
      "SelectAll",
    ]);
    expect(view.items).toEqual([{ id: "reload", text: "<Menu.View.Reload>", accelerator: "Ctrl+R" }]);
    expect(help.items[3]).toEqual({ item: "Separator" });
  });

  it.each<[string, string | undefined]>([
    ["ctrl+n", "Ctrl+N"],
    ["shift+ctrl+t", "Ctrl+Shift+T"],
    ["a+b", undefined],
  ])("a New tab bound to %s shows %s and still builds", (keys, shown) => {
    const binds = { ...defaultKeybinds, NEW_TAB: { name: "New tab", keys } };
    const [file] = menuItems(describeMenu(t, binds)) as { items: Record<string, unknown>[] }[];
    expect(file.items[0].accelerator).toBe(shown);
    expect(file.items[0].id).toBe("new_tab");
  });
});

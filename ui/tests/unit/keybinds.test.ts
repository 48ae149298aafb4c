import { describe, expect, it } from "vitest";
import { accelerator, type KeyPress, matchesCombination, matchesListCombination } from "../../src/state/keybinds";
import { typingTarget } from "../../src/utils/shortcuts";

const press = (code: string, key: string, mods: string[] = []): KeyPress => ({
  code,
  key,
  ctrlKey: mods.includes("ctrl"),
  shiftKey: mods.includes("shift"),
  altKey: mods.includes("alt"),
  metaKey: mods.includes("meta"),
});
const up = (mods: string[] = []) => press("ArrowUp", "ArrowUp", mods);

describe("the component matcher", () => {
  it.each<[string, KeyPress, boolean]>([
    ["ctrl+t", press("KeyT", "t", ["ctrl"]), true],
    ["ctrl+t", press("KeyT", "t"), false],
    ["ctrl+t", press("KeyT", "T", ["ctrl", "shift"]), false],
    ["shift+arrowup", up(["shift"]), true],
    ["shift+down", press("ArrowDown", "ArrowDown", ["shift"]), true],
    ["arrowup", up(["shift"]), false],
    ["ctrl+up", up(["ctrl"]), true],
    ["mod+s", press("KeyS", "s", ["meta"]), true],
    ["mod+s", press("KeyS", "s", ["ctrl"]), true],
    ["meta+s", press("KeyS", "s", ["ctrl"]), false],
    ["1", press("Digit1", "1"), true],
    ["1", press("Numpad1", "1"), true],
    ["esc", press("Escape", "Escape"), true],
    ["control+return", press("Enter", "Enter", ["ctrl"]), true],
    ["alt+1,ctrl+1", press("Digit1", "1", ["ctrl"]), true],
    ["alt+1,ctrl+1", press("Digit2", "2", ["ctrl"]), false],
    // Recorded with the key first: the same presses.
    ["t+ctrl", press("KeyT", "t", ["ctrl"]), true],
  ])("%s against %o: %s", (combination, key, fires) => {
    expect(matchesCombination(combination, key)).toBe(fires);
  });

  it("needs every key of a combination of several held down", () => {
    const e = press("KeyB", "b");
    expect(matchesCombination("a+b", e, new Set(["b"]))).toBe(false);
    expect(matchesCombination("a+b", e, new Set(["a", "b"]))).toBe(true);
  });
});

describe("the list matcher", () => {
  it.each<[string, KeyPress, boolean]>([
    ["ctrl+w", press("KeyW", "w", ["ctrl"]), true],
    ["ctrl+w", press("KeyW", "w", ["ctrl", "alt"]), false],
    ["ctrl+tab", press("Tab", "Tab", ["ctrl"]), true],
    ["ctrl+shift+tab", press("Tab", "Tab", ["ctrl", "shift"]), true],
    ["ctrl+tab", press("Tab", "Tab", ["ctrl", "shift"]), false],
    ["a", press("KeyA", "a"), true],
    ["a", press("KeyA", "a", ["ctrl"]), false],
    ["mod+a", press("KeyA", "a", ["meta"]), true],
    // Read with the component matcher's aliases, so a recorded "ctrl+up" works here too.
    ["ctrl+up", up(["ctrl"]), true],
    ["ctrl+arrowup", up(["ctrl"]), true],
    ["5", press("Digit5", "5"), true],
    ["5", press("Digit5", "%", ["shift"]), false],
  ])("%s against %o: %s", (combination, key, fires) => {
    expect(matchesListCombination(combination, key)).toBe(fires);
  });
});

describe("focus in a field", () => {
  it.each<[string, boolean, boolean]>([
    ["input", true, true],
    ["textarea", true, true],
    ["select", true, true],
    ["input", false, false],
    ["div", true, false],
  ])("a %s with form tags %s counts as typing: %s", (tag, formTags, typing) => {
    expect(typingTarget(document.createElement(tag), formTags)).toBe(typing);
  });

  it("counts editable content as typing, whatever the form-tag option", () => {
    const div = document.createElement("div");
    div.contentEditable = "true";
    // jsdom does not derive isContentEditable from the attribute.
    Object.defineProperty(div, "isContentEditable", { value: true });
    expect(typingTarget(div, false)).toBe(true);
  });
});

describe("accelerators", () => {
  it.each<[string, string | undefined]>([
    ["ctrl+t", "Ctrl+T"],
    ["t+ctrl", "Ctrl+T"],
    ["ctrl+shift+tab", "Ctrl+Shift+Tab"],
    ["shift+ctrl+o", "Ctrl+Shift+O"],
    ["mod+o", "CmdOrCtrl+O"],
    ["alt+f4", "Alt+F4"],
    ["Ctrl+R", "Ctrl+R"],
    ["ctrl+up", "Ctrl+Up"],
    ["pagedown", "Page_Down"],
    ["ctrl", undefined],
    ["a+b", undefined],
    ["ctrl+f13", undefined],
  ])("%s shows as %s", (keys, shown) => {
    expect(accelerator(keys)).toBe(shown);
  });
});

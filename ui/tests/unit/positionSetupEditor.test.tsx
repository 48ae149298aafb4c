// The setup editor's controls: every change reported with the rights the position can hold,
// an unreadable typed FEN kept in the field without effect, and the palette's choice.
import { MantineProvider } from "@mantine/core";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { beforeAll, describe, expect, it } from "vitest";
import { PositionSetupEditor } from "../../src/components/editor/PositionSetupEditor";
import { prepareDom } from "../support/dom";

const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

function mount(fen: string) {
  const element = document.createElement("div");
  document.body.appendChild(element);
  const root = createRoot(element);
  const changes: string[] = [];
  const usable: boolean[] = [];
  const render = (now: string) =>
    root.render(
      <MantineProvider>
        <PositionSetupEditor
          fen={now}
          onFenChange={(next) => {
            changes.push(next);
            render(next);
          }}
          onUsableChange={(u) => usable.push(u)}
        />
      </MantineProvider>,
    );
  act(() => render(fen));
  const button = (label: string) => element.querySelector<HTMLElement>(`[aria-label="${label}"]`)!;
  const field = () => element.querySelector<HTMLInputElement>('input[placeholder="Paste FEN here..."]')!;
  return { element, changes, usable, button, field };
}

describe("PositionSetupEditor", () => {
  beforeAll(() => {
    prepareDom();
    // The board's renderer follows its size; jsdom lays nothing out.
    globalThis.ResizeObserver ??= class {
      observe() {}
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
  });

  it("reports each change, its validation and whether it is usable", () => {
    const editor = mount(START);
    expect(editor.usable).toEqual([true]);
    act(() => editor.button("Clear board").click());
    expect(editor.changes).toEqual(["8/8/8/8/8/8/8/8 w - - 0 1"]);
    expect(editor.element.textContent).toContain("Position must have exactly one white king");
    expect(editor.element.textContent).toContain("Position must have exactly one black king");
    expect(editor.usable).toEqual([true, false]);
    act(() => editor.button("Reset to starting position").click());
    expect(editor.changes.at(-1)).toBe(START);
    expect(editor.element.textContent).toContain("Position is valid");
  });

  it("keeps an unreadable typed FEN in the field, and hands on a readable one without rights it cannot hold", () => {
    const editor = mount(START);
    const type = (text: string) =>
      act(() => {
        const input = editor.field();
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        set.call(input, text);
        input.dispatchEvent(new Event("input", { bubbles: true }));
        input.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
      });
    type("no fen at all");
    expect(editor.changes).toEqual([]);
    expect(editor.field().value).toBe("no fen at all");
    type("4k3/8/8/8/8/8/8/4K2R w KQ e3 0 1");
    expect(editor.changes).toEqual(["4k3/8/8/8/8/8/8/4K2R w K - 0 1"]);
  });

  it("chooses a palette piece and drops the choice on a second click", () => {
    const editor = mount(START);
    act(() => editor.button("White knight").click());
    expect(editor.element.textContent).toContain("Selected: White knight");
    act(() => editor.button("White knight").click());
    expect(editor.element.textContent).not.toContain("Selected:");
  });
});

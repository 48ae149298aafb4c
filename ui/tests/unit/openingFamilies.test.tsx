import { MantineProvider } from "@mantine/core";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { beforeAll, describe, expect, it } from "vitest";
import {
  allOpeningFamilyIds,
  ecoRangesOf,
  OpeningFamilies,
  searchOpeningFamilies,
} from "../../src/chess/openingFamilies";
import { OpeningFamilyButton } from "../../src/components/openings/OpeningFamilyDialog";
import { initTranslations } from "../../src/i18n";
import { eventually } from "../support/bridge.mjs";
import { prepareDom } from "../support/dom";

/** A00 is 0, E99 is 499. */
const ecoIndex = (code: string) => {
  expect(code).toMatch(/^[A-E]\d\d$/);
  return (code.charCodeAt(0) - 65) * 100 + Number(code.slice(1));
};

describe("the family table", () => {
  it("covers A00 to E99 in order, without gap or overlap, each range as it is shown", () => {
    expect(OpeningFamilies).toHaveLength(66);
    expect(new Set(OpeningFamilies.map((f) => f.id)).size).toBe(66);
    let next = 0;
    for (const family of OpeningFamilies) {
      expect(ecoIndex(family.ecoStart), family.id).toBe(next);
      expect(ecoIndex(family.ecoEnd)).toBeGreaterThanOrEqual(ecoIndex(family.ecoStart));
      expect(family.ecoRange).toBe(
        family.ecoStart === family.ecoEnd ? family.ecoStart : `${family.ecoStart}-${family.ecoEnd}`,
      );
      expect(family.moves).toMatch(/^1\. \S/);
      next = ecoIndex(family.ecoEnd) + 1;
    }
    expect(next).toBe(500);
  });
});

describe("ecoRangesOf", () => {
  const all = [...allOpeningFamilyIds()];
  it.each<[string, string[], { start: string; end: string }[]]>([
    ["every family (no filter)", all, []],
    [
      "two families, in table order whatever the order chosen",
      ["english", "polish"],
      [
        { start: "A00", end: "A00" },
        { start: "A10", end: "A39" },
      ],
    ],
    ["the last family", ["kings-indian"], [{ start: "E60", end: "E99" }]],
    ["a known family beside an id no longer in the table", ["sicilian", "gone"], [{ start: "B20", end: "B99" }]],
    ["all but one", all.slice(1), OpeningFamilies.slice(1).map((f) => ({ start: f.ecoStart, end: f.ecoEnd }))],
  ])("%s", (_, ids, ranges) => expect(ecoRangesOf(new Set(ids))).toEqual(ranges));
});

describe("searchOpeningFamilies", () => {
  it("finds the families whose name, range or moves hold the text in any case", () => {
    expect(searchOpeningFamilies("B2").map((f) => f.id)).toEqual(["sicilian"]);
    for (const f of searchOpeningFamilies("nf3 B"))
      expect(`${f.name} ${f.ecoRange} ${f.moves}`.toLowerCase()).toContain("nf3 b");
    expect(searchOpeningFamilies("grünfeld").map((f) => f.id)).toEqual(["neo-gruenfeld", "gruenfeld"]);
    expect(searchOpeningFamilies("")).toHaveLength(66);
    expect(searchOpeningFamilies("zzz")).toEqual([]);
  });
});

describe("the opening button and its dialog", () => {
  beforeAll(async () => {
    prepareDom();
    await initTranslations("en_US");
  });

  async function show(initial: Set<string>) {
    const applied: Set<string>[] = [];
    const element = document.createElement("div");
    document.body.appendChild(element);
    const view = createRoot(element);
    let selection = initial;
    const render = () =>
      view.render(
        <MantineProvider>
          <OpeningFamilyButton
            selection={selection}
            onChange={(next) => {
              applied.push(next);
              selection = next;
              render();
            }}
          />
        </MantineProvider>,
      );
    await act(async () => render());
    const button = (text: string) => {
      const found = [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text);
      if (!found) throw new Error(`no button ${text}`);
      return found;
    };
    const click = (target: Element) => act(async () => (target as HTMLElement).click());
    const open = async () => {
      await click(element.querySelector("button")!);
      await eventually(() => document.querySelector("[data-family]") !== null);
    };
    const count = () => document.querySelector("[data-testid=family-count]")?.textContent;
    const unmount = () => act(async () => view.unmount());
    return { element, applied, button, click, open, count, unmount };
  }

  it("refuses to apply an empty selection and keeps the one it had", async () => {
    const ui = await show(allOpeningFamilyIds());
    expect(ui.element.textContent).toContain("66 families selected");
    await ui.open();
    expect(ui.count()).toBe("66 / 66 Selected");
    await ui.click(ui.button("Deselect all"));
    expect(ui.count()).toBe("0 / 66 Selected");
    expect(ui.button("Apply").disabled).toBe(true);
    await ui.click(ui.button("Cancel"));
    expect(ui.applied).toEqual([]);
    await ui.open();
    expect(ui.count()).toBe("66 / 66 Selected");
    await ui.unmount();
  });

  it("selects the families found by a search, toggles a row, and applies that", async () => {
    const ui = await show(allOpeningFamilyIds());
    await ui.open();
    const search = document.querySelector<HTMLInputElement>("input[placeholder='Search openings...']")!;
    await act(async () => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setValue.call(search, "indian");
      search.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const found = searchOpeningFamilies("indian").map((f) => f.id);
    expect(found.length).toBeGreaterThan(2);
    expect([...document.querySelectorAll("[data-family]")].map((row) => row.getAttribute("data-family"))).toEqual(
      found,
    );
    await ui.click(ui.button("Select all"));
    expect(ui.count()).toBe(`${found.length} / 66 Selected`);
    await ui.click(document.querySelector("[data-family=kings-indian] p")!);
    await ui.click(ui.button("Apply"));
    expect(ui.applied.map((s) => [...s].sort())).toEqual([found.filter((id) => id !== "kings-indian").sort()]);
    await eventually(() => ui.element.textContent?.includes(`${found.length - 1} families selected`) ?? false);
    await ui.unmount();
  });
});

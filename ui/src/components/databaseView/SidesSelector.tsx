// The colour of a player filter: a dot that opens White, Black or Any.
import { ActionIcon, ColorSwatch, Menu } from "@mantine/core";
import type { Sides } from "../../bindings";

export type SideLabel = "Player" | "Opponent";
export type Side = "White" | "Black" | "Any";
const SIDES: Side[] = ["White", "Black", "Any"];
const DOT: Record<Side, string> = { White: "#ffffff", Black: "#000000", Any: "#888888" };

/** The colour the dot shows for a label: the player's under "WhiteBlack", the opponent's
 * under "BlackWhite", grey under "Any". */
export function shownSide(label: SideLabel, sides: Sides): Side {
  if (sides === "Any") return "Any";
  const white = label === "Player" ? "WhiteBlack" : "BlackWhite";
  return sides === white ? "White" : "Black";
}

/** The sides after choosing a colour under a label. */
export function chosenSides(label: SideLabel, side: Side): Sides {
  if (side === "Any") return "Any";
  return (label === "Player") === (side === "White") ? "WhiteBlack" : "BlackWhite";
}

export function SidesSelector({
  label,
  sides,
  setSides,
}: {
  label: SideLabel;
  sides: Sides;
  setSides: (sides: Sides) => void;
}) {
  const shown = shownSide(label, sides);
  return (
    <Menu position="bottom-end">
      <Menu.Target>
        <ActionIcon variant="subtle" aria-label={`${label} colour: ${shown}`} data-side={shown}>
          <ColorSwatch color={DOT[shown]} size={16} />
        </ActionIcon>
      </Menu.Target>
      <Menu.Dropdown>
        {SIDES.map((side) => (
          <Menu.Item
            key={side}
            leftSection={<ColorSwatch color={DOT[side]} size={14} />}
            onClick={() => setSides(chosenSides(label, side))}
          >
            {side}
          </Menu.Item>
        ))}
      </Menu.Dropdown>
    </Menu>
  );
}

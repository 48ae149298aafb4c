// The navigation buttons under the notation and the key bindings that move through a game.
import { ActionIcon, Group } from "@mantine/core";
import { IconChevronLeft, IconChevronRight, IconChevronsLeft, IconChevronsRight } from "@tabler/icons-react";
import { useAtomValue } from "jotai";
import { useTreeOperations } from "./treeOperations";
import { keybindsAtom } from "../../state/settings";
import { useShortcut } from "../../utils/shortcuts";

/** The game's navigation keys while `enabled` (the tab is shown). Moving keys work inside
 * form fields, as the bindings say; Delete and the branch keys never do, so typing in a
 * field cannot delete a move. */
export function useNotationBindings(enabled: boolean, readOnly = false) {
  const keys = useAtomValue(keybindsAtom);
  const ops = useTreeOperations();
  const moving = { enabled, enableOnFormTags: true, preventDefault: true };
  useShortcut(keys.PREVIOUS_MOVE.keys, ops.goToPrevious, moving);
  useShortcut(keys.NEXT_MOVE.keys, ops.goToNext, moving);
  useShortcut(keys.GO_TO_START.keys, ops.goToStart, moving);
  useShortcut(keys.GO_TO_END.keys, ops.goToEnd, moving);
  useShortcut(keys.GO_TO_BRANCH_START.keys, ops.goToBranchStart, moving);
  useShortcut(keys.GO_TO_BRANCH_END.keys, ops.goToBranchEnd, moving);
  useShortcut(keys.NEXT_BRANCHING.keys, ops.nextBranching, moving);
  useShortcut(keys.PREVIOUS_BRANCHING.keys, ops.previousBranching, moving);
  useShortcut(keys.DELETE_MOVE.keys, () => ops.deleteMove(), { enabled: enabled && !readOnly, preventDefault: true });
  useShortcut(keys.NEXT_BRANCH.keys, ops.nextBranch, { enabled });
  useShortcut(keys.PREVIOUS_BRANCH.keys, ops.previousBranch, { enabled });
}

export function MoveControls() {
  const ops = useTreeOperations();
  const buttons = [
    { label: "Start", icon: <IconChevronsLeft />, on: ops.goToStart },
    { label: "Previous", icon: <IconChevronLeft />, on: ops.goToPrevious },
    { label: "Next", icon: <IconChevronRight />, on: ops.goToNext },
    { label: "End", icon: <IconChevronsRight />, on: ops.goToEnd },
  ];
  return (
    <Group grow gap={4} p={4}>
      {buttons.map((b) => (
        <ActionIcon key={b.label} variant="default" size="lg" aria-label={b.label} onClick={b.on}>
          {b.icon}
        </ActionIcon>
      ))}
    </Group>
  );
}

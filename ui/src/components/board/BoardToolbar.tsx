import { ActionIcon, Group, Menu, Tooltip } from "@mantine/core";
import {
  IconArrowBackUp,
  IconCamera,
  IconChess,
  IconDeviceFloppy,
  IconDots,
  IconEdit,
  IconEraser,
  IconPlus,
  IconPuzzle,
  IconRepeat,
  IconTarget,
  IconWindowMinimize,
  IconZoomCheck,
} from "@tabler/icons-react";
import { useTranslation } from "react-i18next";

export type BoardActions = {
  pawnStructure: boolean;
  togglePawnStructure: () => void;
  takeSnapshot: () => void;
  takeBack?: () => void;
  /** "Play from here" in an analysis tab, "Analyse game" in a play tab. */
  switchTabType?: { to: "play" | "analysis"; run: () => void };
  createPuzzle?: () => void;
  openMiniboard?: () => void;
  clearDrawings?: () => void;
  editing: boolean;
  toggleEditing?: () => void;
  save?: { run: () => void; keys: string; outlined: boolean };
  addGame?: () => void;
  flip: { run: () => void; keys: string };
};

/** The board's actions, in their fixed order. */
export function BoardToolbar(actions: BoardActions) {
  const { t } = useTranslation();
  const button = (label: string, icon: React.ReactNode, run: () => void, variant = "default") => (
    <Tooltip label={label} key={label}>
      <ActionIcon variant={variant} size="md" onClick={run} aria-label={label}>
        {icon}
      </ActionIcon>
    </Tooltip>
  );
  const { switchTabType, save } = actions;
  return (
    <Group gap={4} wrap="nowrap" data-testid="board-toolbar">
      <Menu position="top-start">
        <Menu.Target>
          <ActionIcon variant="default" size="md" aria-label="Board menu">
            <IconDots size={16} />
          </ActionIcon>
        </Menu.Target>
        <Menu.Dropdown>
          <Menu.Item leftSection={<IconChess size={14} />} onClick={actions.togglePawnStructure}>
            {t("Board.Action.TogglePawnStructureView")}
          </Menu.Item>
          <Menu.Item leftSection={<IconCamera size={14} />} onClick={actions.takeSnapshot}>
            {t("Board.Action.TakeSnapshot")}
          </Menu.Item>
        </Menu.Dropdown>
      </Menu>
      {actions.takeBack && button("Take Back", <IconArrowBackUp size={16} />, actions.takeBack)}
      {switchTabType &&
        button(
          t(switchTabType.to === "play" ? "Board.Action.PlayFromHere" : "Board.Action.AnalyzeGame"),
          switchTabType.to === "play" ? <IconTarget size={16} /> : <IconZoomCheck size={16} />,
          switchTabType.run,
        )}
      {actions.createPuzzle &&
        button(t("Board.Action.CreatePuzzleFromPosition"), <IconPuzzle size={16} />, actions.createPuzzle)}
      {actions.openMiniboard &&
        button(t("Board.Action.OpenMiniboard"), <IconWindowMinimize size={16} />, actions.openMiniboard)}
      {actions.clearDrawings &&
        button(t("Board.Action.ClearDrawings"), <IconEraser size={16} />, actions.clearDrawings)}
      {actions.toggleEditing &&
        button(
          t("Board.Action.EditPosition"),
          <IconEdit size={16} />,
          actions.toggleEditing,
          actions.editing ? "filled" : "default",
        )}
      {save &&
        button(
          t("Board.Action.SavePGN", { key: save.keys }),
          <IconDeviceFloppy size={16} />,
          save.run,
          save.outlined ? "outline" : "default",
        )}
      {actions.addGame && button(t("Board.Action.AddGame"), <IconPlus size={16} />, actions.addGame)}
      {button(t("Board.Action.FlipBoard", { key: actions.flip.keys }), <IconRepeat size={16} />, actions.flip.run)}
    </Group>
  );
}

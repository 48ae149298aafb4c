// One loaded engine in a tab: its switch, speed, score and depth, the threat switch, its
// settings, its progress and its lines for the position the tab's engines search.
import { ActionIcon, Collapse, Group, Progress, Stack, Text, Tooltip } from "@mantine/core";
import { useSortable } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { IconFlame, IconGripVertical, IconPlayerPause, IconPlayerPlay, IconSettings } from "@tabler/icons-react";
import { useAtom, useAtomValue } from "jotai";
import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { formatScore } from "../../chess/evaluation";
import { positionProblem } from "../board/boardRules";
import {
  closedBlocksFamily,
  engineAnalysisFamily,
  engineColour,
  formatNps,
  multiPvOf,
  searchedPosition,
  threatFamily,
} from "../../state/engines";
import type { TreeStore } from "../../state/gameStore";
import { EngineSettingsForm } from "./EngineSettingsForm";
import { LineRow, PlaceholderRow } from "./LineRow";
import { type GamePosition, type LoadedEngine, useTabEngine } from "./useEngines";
import classes from "./Engines.module.css";

type Props = { tabId: string; engine: LoadedEngine; store: TreeStore; game: GamePosition };

export function EngineBlock({ tabId, engine, store, game }: Props) {
  const { t } = useTranslation();
  const [settings, update] = useTabEngine(tabId, engine);
  const analysis = useAtomValue(engineAnalysisFamily(tabId, engine.name));
  const [threatOn, setThreat] = useAtom(threatFamily(tabId));
  const [closed, setClosed] = useAtom(closedBlocksFamily(tabId));
  const [settingsOpen, setSettingsOpen] = useState(false);
  const { attributes, listeners, setNodeRef, transform, transition } = useSortable({ id: engine.name });

  const colour = engineColour(engine.index) ?? undefined;
  const searched = searchedPosition(game.rootFen, game.moves, game.currentFen, threatOn);
  const lines = analysis.lines.get(searched.key);
  const first = lines?.[0];
  const progress = game.gameOver ? 0 : analysis.progress;
  const running = settings.enabled && progress < 100;
  const open = !closed.includes(engine.name);
  const play = useCallback((sanMoves: string[]) => store.getState().makeMoves({ payload: sanMoves }), [store]);

  let body;
  if (!game.valid) {
    body = (
      <Text size="sm" c="red">
        Invalid position: {t(positionProblem(game.currentFen) ?? "Errors.Unknown")}
      </Text>
    );
  } else if (game.gameOver) {
    body = <Text size="sm">Game is over</Text>;
  } else if (!lines) {
    body = settings.enabled ? (
      Array.from({ length: multiPvOf(settings.settings) }, (_, i) => <PlaceholderRow key={i} />)
    ) : (
      <Text size="sm" c="dimmed">
        {t("Board.Analysis.InactiveEngine")}
      </Text>
    );
  } else if (lines.length === 0) {
    body = <Text size="sm">No analysis available</Text>;
  } else {
    body = lines.map((line) => (
      <LineRow
        key={line.multipv}
        line={line}
        engine={engine.name}
        fen={searched.fen}
        halfMoves={game.halfMoves}
        threat={searched.threat}
        play={searched.threat ? undefined : play}
      />
    ));
  }

  return (
    <div
      ref={setNodeRef}
      className={classes.block}
      style={{ transform: CSS.Translate.toString(transform), transition }}
      data-testid="engine-block"
      data-engine={engine.name}
      data-enabled={settings.enabled}
    >
      <Group gap={6} wrap="nowrap">
        <ActionIcon
          variant={settings.enabled ? "filled" : "default"}
          color={colour}
          aria-label={settings.enabled ? `Stop ${engine.name}` : `Run ${engine.name}`}
          aria-pressed={settings.enabled}
          onClick={() => update({ enabled: !settings.enabled })}
        >
          {settings.enabled ? <IconPlayerPause size="1rem" /> : <IconPlayerPlay size="1rem" />}
        </ActionIcon>
        <Text
          fw={600}
          size="sm"
          truncate
          style={{ cursor: "pointer" }}
          onClick={() => setClosed(open ? [...closed, engine.name] : closed.filter((n) => n !== engine.name))}
        >
          {engine.name}
        </Text>
        {settings.enabled && !first && !game.gameOver && game.valid && (
          <Text size="xs" c="dimmed">
            Loading...
          </Text>
        )}
        {running && first && (
          <Tooltip label="How fast the engine is running">
            <Text size="xs" c="dimmed" data-testid="engine-nps">
              {formatNps(first.nps)} n/s
            </Text>
          </Tooltip>
        )}
        {first && (
          <Text size="xs" data-testid="engine-eval">
            Eval {formatScore(first.score.value, 1)} · Depth {first.depth}
          </Text>
        )}
        <Group gap={2} ml="auto" wrap="nowrap">
          <Tooltip label="Check the opponent's threat">
            <ActionIcon
              variant={threatOn ? "filled" : "subtle"}
              color={threatOn ? "red" : "gray"}
              disabled={!settings.enabled}
              aria-label="Threat"
              aria-pressed={threatOn}
              onClick={() => setThreat(!threatOn)}
            >
              <IconFlame size="1rem" />
            </ActionIcon>
          </Tooltip>
          <ActionIcon
            variant="subtle"
            color="gray"
            aria-label={`Settings of ${engine.name}`}
            aria-expanded={settingsOpen}
            onClick={() => setSettingsOpen((on) => !on)}
          >
            <IconSettings size="1rem" />
          </ActionIcon>
          <ActionIcon
            variant="subtle"
            color="gray"
            aria-label="Drag to reorder"
            style={{ cursor: "grab" }}
            {...attributes}
            {...listeners}
          >
            <IconGripVertical size="1rem" />
          </ActionIcon>
        </Group>
      </Group>
      <Collapse in={settingsOpen}>
        {settingsOpen && <EngineSettingsForm tabId={tabId} engine={engine} settings={settings} update={update} />}
      </Collapse>
      <Progress
        my={4}
        size="xs"
        color={colour}
        value={progress}
        animated={running}
        striped={progress < 100 && !settings.enabled}
        data-testid="engine-progress"
        data-progress={progress}
      />
      <Collapse in={open}>
        <Stack gap={0}>{body}</Stack>
      </Collapse>
    </div>
  );
}

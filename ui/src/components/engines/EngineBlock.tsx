// One loaded engine in a tab: its switch, speed, score and depth, the threat switch, its
// settings, its progress and its lines for the position the tab's engines search.
import { ActionIcon, Group, Text } from "@mantine/core";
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

/** What changes with every event of the engine: each part reads the engine's lines itself,
 * so the block's controls are not drawn again for them. */
function useLines(tabId: string, engine: LoadedEngine, game: GamePosition, threat: boolean) {
  const analysis = useAtomValue(engineAnalysisFamily(tabId, engine.name));
  const searched = searchedPosition(game.rootFen, game.moves, game.currentFen, threat);
  return { analysis, searched, lines: analysis.lines.get(searched.key) };
}

function EngineStats({ tabId, engine, game, enabled }: Omit<Props, "store"> & { enabled: boolean }) {
  const threat = useAtomValue(threatFamily(tabId));
  const { analysis, lines } = useLines(tabId, engine, game, threat);
  const first = lines?.[0];
  const running = enabled && !game.gameOver && analysis.progress < 100;
  return (
    <span className={classes.stats}>
      {enabled && !first && !game.gameOver && game.valid && <span>Loading...</span>}
      {running && first && (
        <span title="How fast the engine is running" data-testid="engine-nps">
          {formatNps(first.nps)} n/s
        </span>
      )}
      {first && (
        <span data-testid="engine-eval">
          Eval {formatScore(first.score.value, 1)} · Depth {first.depth}
        </span>
      )}
    </span>
  );
}

function EngineProgress({ tabId, engine, game, enabled }: Omit<Props, "store"> & { enabled: boolean }) {
  const { analysis } = useLines(tabId, engine, game, useAtomValue(threatFamily(tabId)));
  const progress = game.gameOver ? 0 : analysis.progress;
  const colour = engineColour(engine.index) ?? "primary";
  return (
    <div className={classes.progress} data-testid="engine-progress" data-progress={progress}>
      <div
        className={classes.bar}
        data-animated={enabled && progress < 100}
        data-striped={!enabled && progress < 100}
        style={{ width: `${Math.min(100, progress)}%`, backgroundColor: `var(--mantine-color-${colour}-filled)` }}
      />
    </div>
  );
}

function EngineLines({ tabId, engine, store, game, enabled, multiPv }: Props & { enabled: boolean; multiPv: number }) {
  const { t } = useTranslation();
  const threat = useAtomValue(threatFamily(tabId));
  const { searched, lines } = useLines(tabId, engine, game, threat);
  const play = useCallback((sanMoves: string[]) => store.getState().makeMoves({ payload: sanMoves }), [store]);
  if (!game.valid)
    return (
      <Text size="sm" c="red">
        Invalid position: {t(positionProblem(game.currentFen) ?? "Errors.Unknown")}
      </Text>
    );
  if (game.gameOver) return <Text size="sm">Game is over</Text>;
  if (!lines)
    return enabled ? (
      Array.from({ length: multiPv }, (_, i) => <PlaceholderRow key={i} />)
    ) : (
      <Text size="sm" c="dimmed">
        {t("Board.Analysis.InactiveEngine")}
      </Text>
    );
  if (lines.length === 0) return <Text size="sm">No analysis available</Text>;
  return lines.map((line) => (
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

export function EngineBlock({ tabId, engine, store, game }: Props) {
  const [settings, update] = useTabEngine(tabId, engine);
  const [threatOn, setThreat] = useAtom(threatFamily(tabId));
  const [closed, setClosed] = useAtom(closedBlocksFamily(tabId));
  const [settingsOpen, setSettingsOpen] = useState(false);
  const { attributes, listeners, setNodeRef, transform, transition } = useSortable({ id: engine.name });

  const colour = engineColour(engine.index) ?? undefined;
  const open = !closed.includes(engine.name);
  const parts = { tabId, engine, game, enabled: settings.enabled };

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
        <EngineStats {...parts} />
        <Group gap={2} ml="auto" wrap="nowrap">
          <ActionIcon
            variant={threatOn ? "filled" : "subtle"}
            color={threatOn ? "red" : "gray"}
            disabled={!settings.enabled}
            title="Check the opponent's threat"
            aria-label="Threat"
            aria-pressed={threatOn}
            onClick={() => setThreat(!threatOn)}
          >
            <IconFlame size="1rem" />
          </ActionIcon>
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
      {settingsOpen && <EngineSettingsForm tabId={tabId} engine={engine} settings={settings} update={update} />}
      <EngineProgress {...parts} />
      {open && <EngineLines {...parts} store={store} multiPv={multiPvOf(settings.settings)} />}
    </div>
  );
}

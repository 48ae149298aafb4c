// The engines tab of the analysis panel: with two or more loaded engines a summary strip,
// then one block per loaded engine (dragged into another order), and the engines menu.
import { Anchor, Button, Checkbox, Group, Menu, Stack, Text } from "@mantine/core";
import { closestCenter, DndContext, type DragEndEvent, PointerSensor, useSensor, useSensors } from "@dnd-kit/core";
import { SortableContext, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { IconChevronDown, IconSettings } from "@tabler/icons-react";
import { Link, useNavigate } from "@tanstack/react-router";
import { useAtom, useAtomValue } from "jotai";
import { useTranslation } from "react-i18next";
import { commands } from "../../bindings";
import { formatScore } from "../../chess/evaluation";
import {
  engineAnalysisFamily,
  engineColour,
  engineOf,
  searchedPosition,
  threatFamily,
  withLoadedOrder,
} from "../../state/engines";
import type { TreeStore } from "../../state/gameStore";
import type { EngineRecord } from "../../state/records";
import { enginesAtom } from "../../state/settings";
import { EngineBlock } from "./EngineBlock";
import { useAllEnginesSwitch } from "./EngineRunners";
import { type GamePosition, type LoadedEngine, useGamePosition, useLoadedEngines } from "./useEngines";
import classes from "./Engines.module.css";

function SummaryCard({ tabId, engine, game }: { tabId: string; engine: LoadedEngine; game: GamePosition }) {
  const analysis = useAtomValue(engineAnalysisFamily(tabId, engine.name));
  const threat = useAtomValue(threatFamily(tabId));
  const key = searchedPosition(game.rootFen, game.moves, game.currentFen, threat).key;
  const first = analysis.lines.get(key)?.[0];
  const colour = engineColour(engine.index) ?? "primary";
  return (
    <div
      className={classes.card}
      style={{ background: `var(--mantine-color-${colour}-filled)` }}
      data-testid="summary-card"
    >
      {engine.name} {first ? formatScore(first.score.value) : "???"}
    </div>
  );
}

type MenuProps = {
  loaded: LoadedEngine[];
  records: EngineRecord[];
  setRecords: (r: EngineRecord[]) => void;
};

function EnginesMenu({ loaded, records, setRecords }: MenuProps) {
  const toggle = async (record: EngineRecord) => {
    const engine = engineOf(record);
    // A local engine is stopped before it leaves the panel, which would no longer stop it.
    const running = loaded.find((e) => e.name === engine.name);
    if (running?.kind === "local") await commands.stopEngine(running.path, running.coreTab);
    setRecords(records.map((r) => (r === record ? { ...r, loaded: !engine.loaded } : r)));
  };
  return (
    <Menu closeOnItemClick={false} position="bottom-end">
      <Menu.Target>
        <Button
          size="compact-sm"
          variant="default"
          rightSection={<IconChevronDown size="0.9rem" />}
          aria-label="Engines menu"
        >
          Engines
        </Button>
      </Menu.Target>
      <Menu.Dropdown>
        {records.length === 0 ? (
          <Text size="sm" p="xs">
            No engines installed. Please{" "}
            <Anchor component={Link} to="/engines">
              Add an engine
            </Anchor>{" "}
            first.
          </Text>
        ) : (
          records.map((record) => (
            <Menu.Item key={record.name} onClick={() => void toggle(record)}>
              <Checkbox size="xs" readOnly checked={record.loaded === true} label={record.name} />
            </Menu.Item>
          ))
        )}
      </Menu.Dropdown>
    </Menu>
  );
}

export function EnginesTab({ tabId, store }: { tabId: string; store: TreeStore }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const engines = useLoadedEngines(tabId);
  const game = useGamePosition(store);
  const [records, setRecords] = useAtom(enginesAtom);
  const { allRunning, toggleAll } = useAllEnginesSwitch(tabId);
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));

  const onDragEnd = ({ active, over }: DragEndEvent) => {
    if (!over || active.id === over.id) return;
    const order = engines.map((e) => e.name);
    const from = order.indexOf(String(active.id));
    const to = order.indexOf(String(over.id));
    if (from < 0 || to < 0) return;
    order.splice(to, 0, order.splice(from, 1)[0]);
    setRecords(withLoadedOrder(records, order));
  };

  return (
    <Stack gap={0} data-testid="engines-tab">
      {engines.length >= 2 && (
        <Group gap="xs" p="xs" data-testid="engine-summary">
          <Text size="sm" fw={600}>
            {t("Board.Analysis.Summary")}
          </Text>
          <Button size="compact-xs" onClick={toggleAll}>
            {allRunning ? t("Common.Stop") : t("Common.Run")}
          </Button>
          {engines.map((engine) => (
            <SummaryCard key={engine.name} tabId={tabId} engine={engine} game={game} />
          ))}
        </Group>
      )}
      <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
        <SortableContext items={engines.map((e) => e.name)} strategy={verticalListSortingStrategy}>
          {engines.map((engine) => (
            <EngineBlock key={engine.name} tabId={tabId} engine={engine} store={store} game={game} />
          ))}
        </SortableContext>
      </DndContext>
      <Group gap="xs" p="xs" justify="flex-end">
        <Button
          size="compact-sm"
          variant="default"
          leftSection={<IconSettings size="0.9rem" />}
          onClick={() => void navigate({ to: "/engines" })}
        >
          Manage Engines
        </Button>
        <EnginesMenu loaded={engines} records={records} setRecords={setRecords} />
      </Group>
    </Stack>
  );
}

// The set-up of a game: who plays which side, human or engine, and the clocks.
import {
  ActionIcon,
  Button,
  Divider,
  Group,
  NumberInput,
  SegmentedControl,
  Select,
  Stack,
  Switch,
  Text,
  TextInput,
} from "@mantine/core";
import { IconArrowsExchange } from "@tabler/icons-react";
import { useAtomValue } from "jotai";
import { enginesAtom } from "../../state/settings";
import type { EngineRecord, LocalEngine } from "../../state/records";
import { DEFAULT_ENGINE_GO, DEFAULT_TIME_CONTROL, nextSideChoice, type PlayerSetup, type SideChoice } from "./playGame";
import { SearchLimitChooser, TIME_UNITS, type TimeUnit } from "../engines/SearchLimitChooser";
import type { SetupColumns } from "./playState";

const SIDE_LABELS: Record<SideChoice, [string, string]> = {
  white: ["White", "Black"],
  black: ["Black", "White"],
  random: ["Random", "Random"],
};

export const localEngines = (engines: readonly EngineRecord[]) =>
  engines.filter((e): e is LocalEngine => e.type === "local");

const unitMs = (unit: TimeUnit) => TIME_UNITS.find((u) => u.value === unit)!.factor;

/** A duration in milliseconds, typed in a chosen unit. */
function DurationInput(props: {
  label: string;
  ms: number;
  unit: TimeUnit;
  onChange: (ms: number, unit: TimeUnit) => void;
}) {
  return (
    <Group gap={4} align="end" wrap="nowrap">
      <NumberInput
        label={props.label}
        min={0}
        value={props.ms / unitMs(props.unit)}
        onChange={(v) => {
          // A field being typed ("1.") or too precise comes as text.
          const figure = typeof v === "number" ? v : parseFloat(v);
          props.onChange(Math.round((Number.isFinite(figure) ? figure : 0) * unitMs(props.unit)), props.unit);
        }}
        style={{ flex: 1 }}
      />
      <Select
        aria-label={`${props.label} unit`}
        data={TIME_UNITS.map((u) => u.value)}
        value={props.unit}
        allowDeselect={false}
        onChange={(u) => u && props.onChange(props.ms, u as TimeUnit)}
        w={70}
      />
    </Group>
  );
}

function PlayerColumn({
  label,
  player,
  onChange,
}: {
  label: string;
  player: PlayerSetup;
  onChange: (player: PlayerSetup) => void;
}) {
  const engines = localEngines(useAtomValue(enginesAtom));
  const edit = (change: Partial<PlayerSetup>) => onChange({ ...player, ...change });
  const clock = player.timeControl;
  return (
    <Stack gap="xs" style={{ flex: 1 }} data-testid={`player-${label}`}>
      <SegmentedControl
        value={player.type}
        onChange={(type) =>
          type === "engine"
            ? edit({ type, engine: player.engine ?? engines[0] ?? null, go: DEFAULT_ENGINE_GO })
            : edit({ type: "human" })
        }
        data={[
          { value: "human", label: "Human" },
          { value: "engine", label: "Engine" },
        ]}
      />
      {player.type === "human" ? (
        <TextInput label="Name" value={player.name} onChange={(e) => edit({ name: e.currentTarget.value })} />
      ) : (
        <Select
          label="Engine"
          data={engines.map((e) => e.name)}
          value={player.engine?.name ?? null}
          allowDeselect={false}
          onChange={(name) => edit({ engine: engines.find((e) => e.name === name) ?? null })}
        />
      )}
      <Divider label="Time Settings" labelPosition="center" />
      <SegmentedControl
        value={clock ? "time" : "unlimited"}
        onChange={(v) => edit({ timeControl: v === "time" ? DEFAULT_TIME_CONTROL : undefined })}
        data={[
          { value: "time", label: "Time" },
          { value: "unlimited", label: "Unlimited" },
        ]}
      />
      {!clock && player.type === "engine" && (
        <SearchLimitChooser value={player.go} onChange={(go) => edit({ go })} gameMode />
      )}
      {clock && (
        <>
          <DurationInput
            label="Time"
            ms={clock.seconds}
            unit={player.timeUnit}
            onChange={(seconds, timeUnit) => edit({ timeControl: { ...clock, seconds }, timeUnit })}
          />
          <DurationInput
            label="Increment"
            ms={clock.increment}
            unit={player.incrementUnit}
            onChange={(increment, incrementUnit) => edit({ timeControl: { ...clock, increment }, incrementUnit })}
          />
        </>
      )}
    </Stack>
  );
}

const clockFields = (p: PlayerSetup) => ({
  timeControl: p.timeControl,
  timeUnit: p.timeUnit,
  incrementUnit: p.incrementUnit,
});

/** The columns after an edit of one of them: with "Same time control" on, its clock goes to
 * the other column as well. */
export function withColumn(setup: SetupColumns, column: "left" | "right", player: PlayerSetup): SetupColumns {
  const next = { ...setup, [column]: player };
  if (!setup.sameTime) return next;
  const otherColumn = column === "left" ? "right" : "left";
  return { ...next, [otherColumn]: { ...setup[otherColumn], ...clockFields(player) } };
}

export function SetupPanel(props: {
  setup: SetupColumns;
  onChange: (setup: SetupColumns) => void;
  canStart: boolean;
  onStart: () => void;
}) {
  const { setup, onChange } = props;
  const [leftLabel, rightLabel] = SIDE_LABELS[setup.side];
  const ready = (p: PlayerSetup) => p.type === "human" || typeof p.engine?.path === "string";
  return (
    <Stack gap="sm" p="xs" data-testid="play-setup">
      <Group justify="space-between">
        <Text fw={600}>{leftLabel}</Text>
        <ActionIcon
          variant="default"
          aria-label="Switch sides"
          onClick={() => onChange({ ...setup, side: nextSideChoice(setup.side) })}
        >
          <IconArrowsExchange size={16} />
        </ActionIcon>
        <Text fw={600}>{rightLabel}</Text>
      </Group>
      <Group align="start" wrap="nowrap">
        <PlayerColumn label="left" player={setup.left} onChange={(p) => onChange(withColumn(setup, "left", p))} />
        <PlayerColumn label="right" player={setup.right} onChange={(p) => onChange(withColumn(setup, "right", p))} />
      </Group>
      <Switch
        label="Same time control"
        checked={setup.sameTime}
        onChange={(e) => {
          const sameTime = e.currentTarget.checked;
          onChange({
            ...setup,
            sameTime,
            right: sameTime ? { ...setup.right, ...clockFields(setup.left) } : setup.right,
          });
        }}
      />
      <Button onClick={props.onStart} disabled={!props.canStart || !ready(setup.left) || !ready(setup.right)}>
        Start game
      </Button>
    </Stack>
  );
}

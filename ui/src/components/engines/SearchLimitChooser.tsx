// The search limit of an engine: time, depth, nodes or infinite, each with its figure. The
// engine panel, the play tab and the engines page share it.
import { Group, NumberInput, SegmentedControl, Select } from "@mantine/core";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { GoMode } from "../../bindings";

/** The limits a user picks; clock times are the play tab's own and never chosen here. */
export type SearchLimit = Exclude<GoMode, { t: "PlayersTime" }>;
export type SearchLimitKind = SearchLimit["t"];

/** What choosing a kind sets, before the user edits its figure. */
export const DEFAULT_LIMITS: Record<SearchLimitKind, SearchLimit> = {
  Time: { t: "Time", c: 8000 },
  Depth: { t: "Depth", c: 20 },
  Nodes: { t: "Nodes", c: 1000000 },
  Infinite: { t: "Infinite" },
};

export const TIME_UNITS = [
  { value: "ms", factor: 1 },
  { value: "s", factor: 1000 },
  { value: "m", factor: 60_000 },
  { value: "h", factor: 3_600_000 },
] as const;
export type TimeUnit = (typeof TIME_UNITS)[number]["value"];

const factorOf = (unit: TimeUnit) => TIME_UNITS.find((u) => u.value === unit)!.factor;

/** The limit after the figure field reads `input`: an empty or bad field gives 1; depth and
 * nodes take whole numbers, a time is kept in milliseconds, rounded. */
export function limitWithFigure(
  kind: Exclude<SearchLimitKind, "Infinite">,
  input: string | number,
  unit: TimeUnit = "ms",
): SearchLimit {
  const figure = typeof input === "number" ? input : Number(input.trim() === "" ? NaN : input);
  const readable = Number.isFinite(figure) && figure > 0;
  if (kind === "Time") return { t: "Time", c: readable ? Math.max(1, Math.round(figure * factorOf(unit))) : 1 };
  return { t: kind, c: readable ? Math.max(1, Math.floor(figure)) : 1 };
}

type Props = {
  value: GoMode;
  onChange: (limit: SearchLimit) => void;
  /** In a game the engine must answer: no infinite search is offered. */
  gameMode?: boolean;
  disabled?: boolean;
};

export function SearchLimitChooser({ value, onChange, gameMode = false, disabled }: Props) {
  const { t } = useTranslation();
  const [unit, setUnit] = useState<TimeUnit>("ms");
  const kinds: SearchLimitKind[] = gameMode ? ["Time", "Depth", "Nodes"] : ["Time", "Depth", "Nodes", "Infinite"];
  const kind: SearchLimitKind = value.t === "PlayersTime" ? "Infinite" : value.t;
  const figure = "c" in value && typeof value.c === "number" ? value.c : null;
  return (
    <Group gap="xs" wrap="nowrap" align="flex-end" data-testid="search-limit">
      <SegmentedControl
        size="xs"
        disabled={disabled}
        value={kind}
        onChange={(k) => onChange(DEFAULT_LIMITS[k as SearchLimitKind])}
        data={kinds.map((k) => ({ value: k, label: t(`GoMode.${k}`) }))}
      />
      {kind !== "Infinite" && figure !== null && (
        <NumberInput
          size="xs"
          w="7rem"
          min={1}
          disabled={disabled}
          aria-label={t(`GoMode.${kind}`)}
          allowDecimal={kind === "Time" && unit !== "ms"}
          allowNegative={false}
          thousandSeparator=" "
          value={kind === "Time" ? figure / factorOf(unit) : figure}
          onChange={(v) => onChange(limitWithFigure(kind, v, unit))}
        />
      )}
      {kind === "Time" && (
        <Select
          size="xs"
          w="4.5rem"
          disabled={disabled}
          aria-label="Time unit"
          allowDeselect={false}
          value={unit}
          onChange={(u) => u && setUnit(u as TimeUnit)}
          data={TIME_UNITS.map((u) => u.value)}
        />
      )}
    </Group>
  );
}

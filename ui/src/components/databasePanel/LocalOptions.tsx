// The options of a search in the reference database: player, colour, result, dates and the
// position, exact or as a pattern.
import { Button, CloseButton, Group, SegmentedControl, Select, Stack, Text, TextInput } from "@mantine/core";
import { EMPTY_FEN } from "chessops/fen";
import { PlayerSearchBox } from "../databaseView/PlayerSearchBox";
import { type LocalQuery, type WantedResult } from "../../state/databasePanel";
import { PatternBoard } from "./PatternBoard";

const RESULTS: { value: WantedResult; label: string }[] = [
  { value: "any", label: "Any" },
  { value: "whitewon", label: "White Won" },
  { value: "draw", label: "Draw" },
  { value: "blackwon", label: "Black Won" },
];

/** The FEN with every piece but the pawns taken off. */
export function pawnStructure(fen: string): string {
  const [placement, ...rest] = fen.trim().split(/\s+/);
  const ranks = placement.split("/").map((rank) => {
    let text = "";
    let empty = 0;
    for (const c of rank.replace(/\d/g, (n) => "1".repeat(Number(n)))) {
      if (c === "p" || c === "P") {
        text += (empty || "") + c;
        empty = 0;
      } else empty++;
    }
    return text + (empty || "");
  });
  return [ranks.join("/"), ...rest].join(" ");
}

const shownDate = (stored?: string) => (stored ?? "").replaceAll(".", "-");
const storedDate = (shown: string) => (shown ? shown.replaceAll("-", ".") : undefined);

function DateField({ label, value, set }: { label: string; value?: string; set: (v?: string) => void }) {
  return (
    <TextInput
      type="date"
      label={label}
      value={shownDate(value)}
      onChange={(e) => set(storedDate(e.currentTarget.value))}
      rightSection={value ? <CloseButton aria-label={`Clear ${label}`} onClick={() => set(undefined)} /> : null}
    />
  );
}

export function LocalOptions({
  query,
  setQuery,
  currentFen,
}: {
  query: LocalQuery & { path: string };
  setQuery: (update: (query: LocalQuery) => LocalQuery) => void;
  currentFen: string;
}) {
  const set = (fields: Partial<LocalQuery>) => setQuery((q) => ({ ...q, ...fields }));
  return (
    <Stack gap="sm" p="sm" data-local-options>
      <PlayerSearchBox
        file={query.path}
        label="Player:"
        value={query.player ?? undefined}
        setValue={(id) => set({ player: id ?? null })}
      />
      <Group>
        <Text size="sm">Color:</Text>
        <SegmentedControl
          size="xs"
          value={query.color}
          onChange={(color) => set({ color: color as LocalQuery["color"] })}
          data={[
            { value: "white", label: "White" },
            { value: "black", label: "Black" },
          ]}
        />
      </Group>
      <Select
        label="Result:"
        data={RESULTS}
        value={query.result}
        allowDeselect={false}
        onChange={(result) => result && set({ result: result as WantedResult })}
      />
      <Group grow>
        <DateField label="From" value={query.start_date} set={(start_date) => set({ start_date })} />
        <DateField label="To" value={query.end_date} set={(end_date) => set({ end_date })} />
      </Group>
      <Group>
        <Text size="sm">Position:</Text>
        <SegmentedControl
          size="xs"
          value={query.type}
          onChange={(type) => set({ type: type as LocalQuery["type"] })}
          data={[
            { value: "exact", label: "Exact" },
            { value: "partial", label: "Partial" },
          ]}
        />
      </Group>
      <PatternBoard fen={query.fen} setFen={(fen) => set({ fen })} />
      <Group gap="xs">
        <Button size="xs" variant="default" onClick={() => set({ type: "exact", fen: currentFen })}>
          Current Position
        </Button>
        <Button size="xs" variant="default" onClick={() => set({ type: "partial", fen: pawnStructure(currentFen) })}>
          Similar Structure
        </Button>
        <Button size="xs" variant="default" onClick={() => set({ type: "partial", fen: EMPTY_FEN })}>
          Empty
        </Button>
      </Group>
    </Stack>
  );
}

// The options of the online explorer: for all Lichess games (time controls, rating groups,
// months, a player and colour) and for masters' games (years).
import {
  Chip,
  CloseButton,
  Group,
  NumberInput,
  SegmentedControl,
  Stack,
  Text,
  TextInput,
  Tooltip,
} from "@mantine/core";
import { useAtom } from "jotai";
import { useTranslation } from "react-i18next";
import {
  EXPLORER_RATINGS,
  EXPLORER_SPEEDS,
  type LichessGamesOptions,
  type MasterGamesOptions,
} from "../../online/explorer";
import { lichessAllOptionsAtom, lichessMasterOptionsAtom } from "../../state/settings";

const FIRST_MONTH = "1952-01";
const FIRST_YEAR = 1952;
const thisMonth = () => new Date().toISOString().slice(0, 7);

/** A toggle group of which at least one stays selected. */
function Toggles<T extends string | number>({
  values,
  selected,
  set,
  label,
  tooltip,
  group,
}: {
  values: readonly T[];
  selected: readonly T[];
  set: (next: T[]) => void;
  label: (value: T) => string;
  tooltip?: (value: T) => string;
  group: string;
}) {
  return (
    <Group gap={4} data-toggles={group}>
      {values.map((value) => {
        const on = selected.includes(value);
        const chip = (
          <Chip
            size="xs"
            checked={on}
            data-value={value}
            onChange={() => {
              if (on && selected.length === 1) return;
              set(on ? selected.filter((v) => v !== value) : values.filter((v) => v === value || selected.includes(v)));
            }}
          >
            {label(value)}
          </Chip>
        );
        return tooltip ? (
          <Tooltip key={value} label={tooltip(value)}>
            <div>{chip}</div>
          </Tooltip>
        ) : (
          <div key={value}>{chip}</div>
        );
      })}
    </Group>
  );
}

function MonthField({ label, value, set }: { label: string; value?: string | null; set: (v?: string) => void }) {
  return (
    <TextInput
      type="month"
      label={label}
      placeholder="Pick date"
      min={FIRST_MONTH}
      max={thisMonth()}
      value={value ?? ""}
      onChange={(e) => set(e.currentTarget.value || undefined)}
      rightSection={value ? <CloseButton aria-label={`Clear ${label}`} onClick={() => set(undefined)} /> : null}
    />
  );
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function LichessAllOptions() {
  const { t } = useTranslation();
  const [stored, setStored] = useAtom(lichessAllOptionsAtom);
  const options = stored as LichessGamesOptions;
  const set = (fields: Partial<LichessGamesOptions>) => setStored({ ...options, ...fields });
  return (
    <Stack gap="sm" p="sm" data-lichess-options>
      <Text size="sm">{t("Board.Database.TimeControl")}</Text>
      <Toggles<string>
        group="speeds"
        values={EXPLORER_SPEEDS}
        selected={options.speeds ?? []}
        set={(speeds) => set({ speeds })}
        label={(speed) => t(`TimeControl.${capitalised(speed)}`)}
        tooltip={(speed) => t(`TimeControl.${capitalised(speed)}`)}
      />
      <Text size="sm">{t("Board.Database.AverageRating")}</Text>
      <Toggles<number>
        group="ratings"
        values={EXPLORER_RATINGS}
        selected={options.ratings ?? []}
        set={(ratings) => set({ ratings })}
        label={(rating) => (rating === 0 ? "400" : String(rating))}
      />
      <Group grow>
        <MonthField label="Since" value={options.since} set={(since) => set({ since })} />
        <MonthField label="Until" value={options.until} set={(until) => set({ until })} />
      </Group>
      <TextInput
        label="Player"
        placeholder="Player's username"
        value={options.player ?? ""}
        onChange={(e) => set({ player: e.currentTarget.value })}
      />
      <Group>
        <Text size="sm">Color</Text>
        <SegmentedControl
          size="xs"
          value={options.color ?? "white"}
          onChange={(color) => set({ color: color as "white" | "black" })}
          data={[
            { value: "white", label: "White" },
            { value: "black", label: "Black" },
          ]}
        />
      </Group>
    </Stack>
  );
}

function YearField({ label, value, set }: { label: string; value?: string | null; set: (v?: string) => void }) {
  const year = Number.parseInt(value ?? "", 10);
  return (
    <NumberInput
      label={label}
      placeholder="Pick date"
      min={FIRST_YEAR}
      max={new Date().getFullYear()}
      allowDecimal={false}
      value={Number.isFinite(year) ? year : ""}
      onChange={(v) => set(typeof v === "number" ? String(v) : undefined)}
    />
  );
}

export function MasterOptions() {
  const [stored, setStored] = useAtom(lichessMasterOptionsAtom);
  const options = stored as MasterGamesOptions;
  const set = (fields: Partial<MasterGamesOptions>) => setStored({ ...options, ...fields });
  return (
    <Group grow p="sm" data-master-options>
      <YearField label="Since" value={options.since} set={(since) => set({ since })} />
      <YearField label="Until" value={options.until} set={(until) => set({ until })} />
    </Group>
  );
}

// The game's tag pairs as fields: every edit goes to the store at once.
import { Anchor, Group, SegmentedControl, Select, SimpleGrid, Stack, Text, TextInput } from "@mantine/core";
import { useState } from "react";
import type { GameHeaders, Outcome } from "../../chess/tree";
import { useTreeStore } from "../../state/gameStore";
import { openWithDefault } from "../../utils/shell";
import { useTreeOperations } from "../notation/treeOperations";
import { FidePlayerDialog } from "../players/FidePlayerDialog";

const shown = (value: string | undefined) => (value === "?" ? "" : (value ?? ""));

/** "Lichess" or "Chess.com" for a game address of those services, else null. */
export function siteService(site: string): string | null {
  try {
    const url = new URL(site);
    if (url.protocol !== "https:" && url.protocol !== "http:") return null;
    if (/(^|\.)lichess\.org$/.test(url.hostname)) return "Lichess";
    if (/(^|\.)chess\.com$/.test(url.hostname)) return "Chess.com";
  } catch {
    // Not an address: plain text.
  }
  return null;
}

const eloOf = (text: string) => {
  const n = parseInt(text, 10);
  return Number.isFinite(n) ? n : undefined;
};

/** A player field's label that opens the rating-list record of the name. */
function PlayerLabel({ label, open }: { label: string; open: () => void }) {
  return (
    <Anchor component="button" type="button" size="sm" fw={500} onClick={open} data-fide-label={label}>
      {label}
    </Anchor>
  );
}

export function HeaderEditor({ repertoire, onTitle }: { repertoire: boolean; onTitle?: (title: string) => void }) {
  const headers = useTreeStore((s) => s.headers);
  const { setHeaders } = useTreeOperations();
  const edit = (change: Partial<GameHeaders>) => setHeaders({ ...headers, ...change });
  const [fideName, setFideName] = useState<string | null>(null);

  if (repertoire)
    return (
      <Stack gap="xs">
        <TextInput
          aria-label="Event"
          placeholder="Enter Opening Title"
          value={shown(headers.event)}
          onChange={(e) => {
            edit({ event: e.currentTarget.value });
            onTitle?.(e.currentTarget.value);
          }}
        />
        <Group gap="xs">
          <Text size="sm">Opening for</Text>
          <SegmentedControl
            size="xs"
            value={headers.orientation ?? "white"}
            onChange={(v) => edit({ orientation: v as "white" | "black" })}
            data={[
              { value: "white", label: "White" },
              { value: "black", label: "Black" },
            ]}
          />
        </Group>
      </Stack>
    );

  const service = siteService(headers.site);
  return (
    <Stack gap="xs" data-header-editor>
      <FidePlayerDialog open={fideName !== null} setOpen={() => setFideName(null)} name={fideName ?? ""} />
      <TextInput
        aria-label="Event"
        placeholder="Unknown Event"
        value={shown(headers.event)}
        onChange={(e) => edit({ event: e.currentTarget.value })}
      />
      {headers.round && headers.round !== "?" && (
        <TextInput label="Round" value={headers.round} onChange={(e) => edit({ round: e.currentTarget.value })} />
      )}
      <SimpleGrid cols={2} spacing="xs">
        <TextInput
          label={<PlayerLabel label="White" open={() => setFideName(headers.white)} />}
          placeholder="?"
          value={headers.white}
          onChange={(e) => edit({ white: e.currentTarget.value })}
        />
        <TextInput
          label={<PlayerLabel label="Black" open={() => setFideName(headers.black)} />}
          placeholder="?"
          value={headers.black}
          onChange={(e) => edit({ black: e.currentTarget.value })}
        />
        <TextInput
          aria-label="White rating"
          placeholder="Unknown ELO"
          value={headers.white_elo ?? ""}
          onChange={(e) => edit({ white_elo: eloOf(e.currentTarget.value) })}
        />
        <TextInput
          aria-label="Black rating"
          placeholder="Unknown ELO"
          value={headers.black_elo ?? ""}
          onChange={(e) => edit({ black_elo: eloOf(e.currentTarget.value) })}
        />
      </SimpleGrid>
      {service ? (
        <Anchor
          onClick={(e) => {
            e.preventDefault();
            void openWithDefault(headers.site);
          }}
        >
          {service}
        </Anchor>
      ) : (
        <TextInput
          aria-label="Site"
          placeholder="Unknown Site"
          value={shown(headers.site)}
          onChange={(e) => edit({ site: e.currentTarget.value })}
        />
      )}
      <SimpleGrid cols={2} spacing="xs">
        <TextInput
          aria-label="Date"
          placeholder="????.??.??"
          value={headers.date ?? ""}
          onChange={(e) => edit({ date: e.currentTarget.value || undefined })}
        />
        <Select
          aria-label="Result"
          data={["1-0", "0-1", "1/2-1/2", "*"]}
          value={headers.result}
          allowDeselect={false}
          onChange={(v) => v && edit({ result: v as Outcome })}
        />
      </SimpleGrid>
    </Stack>
  );
}

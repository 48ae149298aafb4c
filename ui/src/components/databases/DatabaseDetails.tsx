import {
  Button,
  Divider,
  Group,
  Loader,
  Modal,
  Stack,
  Switch,
  Text,
  TextInput,
  Textarea,
  Tooltip,
} from "@mantine/core";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type Result } from "../../bindings";
import type { DatabaseEntry } from "../../state/databases";
import { chooseFile, chooseSavePath } from "../../utils/shell";
import { unwrapResult } from "../../utils/unwrap";
import { Figure } from "./AddDatabaseDialog";
import { PlayerSearchBox } from "../databaseView/PlayerSearchBox";

type Success = Extract<DatabaseEntry, { type: "success" }>;

type Props = {
  entry: DatabaseEntry | null;
  isReference: boolean;
  onToggleReference: (path: string) => void;
  /** After a write to the database: the list is read again and its caches dropped. */
  onChanged: (path: string) => Promise<void>;
  onAddGames: (path: string, pgn: string) => void;
  onExplore: (entry: Success) => void;
  onDeleted: (path: string) => void;
};

/** Runs a command whose failure is shown; true when it succeeded. */
async function shown(call: Promise<Result<unknown, string>>): Promise<boolean> {
  try {
    unwrapResult(await call);
    return true;
  } catch {
    return false;
  }
}

export function DatabaseDetails(props: Props) {
  const { entry } = props;
  if (!entry)
    return (
      <Text c="dimmed" data-details="none">
        No database selected
      </Text>
    );
  if (entry.type === "error")
    return (
      <Stack gap="xs" data-details="error">
        <Text>There was an error loading this database</Text>
        <Text>
          <Text span td="underline">
            Reason:
          </Text>{" "}
          {entry.error}
        </Text>
        <Text>Check if the file exists and that it is not corrupted.</Text>
      </Stack>
    );
  // Keyed by file: a new selection starts with its own fields.
  return <Details key={entry.file} {...props} entry={entry} />;
}

const EDIT_DELAY_MS = 300;

function Details({
  entry,
  isReference,
  onToggleReference,
  onChanged,
  onAddGames,
  onExplore,
  onDeleted,
}: Props & { entry: Success }) {
  const { t, i18n } = useTranslation();
  const path = entry.file;
  const [title, setTitle] = useState(entry.title);
  const [description, setDescription] = useState(entry.description);
  const [indexing, setIndexing] = useState(false);
  const [batchBusy, setBatchBusy] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [merging, setMerging] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [players, setPlayers] = useState<[number | undefined, number | undefined]>([undefined, undefined]);
  const count = (n: number) => n.toLocaleString(i18n.language.replace("_", "-"));

  // The edit waiting for its delay, bound to this database's path; sent at once when the
  // selection moves on, so it never reaches another database or gets lost.
  const pending = useRef<{ timer: ReturnType<typeof setTimeout>; send: () => void } | null>(null);
  const changed = useRef(onChanged);
  changed.current = onChanged;
  useEffect(
    () => () => {
      if (!pending.current) return;
      clearTimeout(pending.current.timer);
      pending.current.send();
    },
    [],
  );

  function edit(nextTitle: string, nextDescription: string) {
    if (pending.current) clearTimeout(pending.current.timer);
    const send = () => {
      pending.current = null;
      const name = nextTitle.trim() === "" ? null : nextTitle.trim();
      void shown(commands.editDbInfo(path, name, nextDescription)).then(() => changed.current(path));
    };
    pending.current = { timer: setTimeout(send, EDIT_DELAY_MS), send };
  }

  async function toggleIndexes(on: boolean) {
    setIndexing(true);
    await shown(on ? commands.createIndexes(path) : commands.deleteIndexes(path));
    await onChanged(path);
    setIndexing(false);
  }

  async function batchDelete(call: (file: string) => Promise<Result<null, string>>) {
    setBatchBusy(true);
    await shown(call(path));
    await onChanged(path);
    setBatchBusy(false);
  }

  async function merge() {
    const [first, second] = players;
    if (first === undefined || second === undefined) return;
    setMerging(true);
    if (await shown(commands.mergePlayers(path, first, second))) await onChanged(path);
    setMerging(false);
  }

  async function addGames() {
    const pgn = await chooseFile([{ name: "PGN", extensions: ["pgn"] }]);
    if (pgn) onAddGames(path, pgn);
  }

  async function exportPgn() {
    const destination = await chooseSavePath([{ name: "PGN", extensions: ["pgn"] }]);
    if (!destination) return;
    setExporting(true);
    await shown(commands.exportToPgn(path, destination));
    setExporting(false);
  }

  async function remove() {
    setConfirmDelete(false);
    if (await shown(commands.deleteDatabase(path))) onDeleted(path);
    else await onChanged(path);
  }

  return (
    <Stack gap="sm" data-details={path}>
      <Divider label={t("Common.GeneralSettings")} />
      <TextInput
        label={t("Common.Name")}
        value={title}
        error={title.trim() === "" ? t("Common.RequireName") : undefined}
        onChange={(e) => {
          setTitle(e.currentTarget.value);
          edit(e.currentTarget.value, description);
        }}
      />
      <Textarea
        label={t("Common.Description")}
        value={description}
        onChange={(e) => {
          setDescription(e.currentTarget.value);
          edit(title, e.currentTarget.value);
        }}
      />
      <Switch
        label={t("Databases.Settings.ReferenceDatabase")}
        checked={isReference}
        onChange={() => onToggleReference(path)}
      />
      <Tooltip label={t("Databases.Settings.Indexed.Desc")} position="bottom-start">
        <Group gap="xs" w="fit-content">
          <Switch
            label={t("Databases.Settings.Indexed")}
            checked={entry.indexed}
            disabled={indexing}
            onChange={(e) => void toggleIndexes(e.currentTarget.checked)}
          />
          {indexing && <Loader size="xs" />}
        </Group>
      </Tooltip>
      <Divider label={t("Common.Data")} />
      <Group gap="xl">
        <Figure label={t("Databases.Card.Games")} value={count(entry.game_count)} />
        <Figure label={t("Databases.Card.Players")} value={count(entry.player_count)} />
        <Figure label={t("Databases.Settings.Events")} value={count(entry.event_count)} />
      </Group>
      <Button fullWidth onClick={() => onExplore(entry)}>
        {t("Databases.Settings.Explore")}
      </Button>
      <Divider label={t("Databases.Settings.AdvancedTools")} />
      <Text fw={600}>{t("Databases.Settings.MergePlayers")}</Text>
      <Text size="sm" c="dimmed">
        {t("Databases.Settings.MergePlayers.Desc")}
      </Text>
      <Group align="end" grow>
        <PlayerSearchBox
          file={path}
          label="Player 1"
          value={players[0]}
          setValue={(id) => setPlayers(([, b]) => [id, b])}
        />
        <Button loading={merging} onClick={() => void merge()}>
          {t("Databases.Settings.Merge")}
        </Button>
        <PlayerSearchBox
          file={path}
          label="Player 2"
          value={players[1]}
          setValue={(id) => setPlayers(([a]) => [a, id])}
        />
      </Group>
      <Text fw={600}>{t("Databases.Settings.BatchDelete")}</Text>
      <Text size="sm" c="dimmed">
        {t("Databases.Settings.BatchDelete.Desc")}
      </Text>
      <Group>
        <Button variant="default" loading={batchBusy} onClick={() => void batchDelete(commands.deleteDuplicatedGames)}>
          {t("Databases.Settings.RemoveDup")}
        </Button>
        <Button variant="default" loading={batchBusy} onClick={() => void batchDelete(commands.deleteEmptyGames)}>
          {t("Databases.Settings.RemoveEmpty")}
        </Button>
      </Group>
      <Divider label={t("Databases.Settings.Actions")} />
      <Group justify="space-between">
        <Group>
          <Button variant="default" onClick={() => void addGames()}>
            {t("Databases.Settings.AddGames")}
          </Button>
          <Button variant="default" loading={exporting} onClick={() => void exportPgn()}>
            {t("Databases.Settings.ExportPGN")}
          </Button>
        </Group>
        <Button color="red" onClick={() => setConfirmDelete(true)}>
          {t("Common.Delete")}
        </Button>
      </Group>
      <Modal opened={confirmDelete} onClose={() => setConfirmDelete(false)} title={t("Databases.Delete.Title")}>
        <Text>{t("Databases.Delete.Message")}</Text>
        <Text c="dimmed" size="sm">
          {t("Common.CannotUndo")}
        </Text>
        <Group justify="flex-end" mt="md">
          <Button variant="default" onClick={() => setConfirmDelete(false)}>
            {t("Common.Cancel")}
          </Button>
          <Button color="red" onClick={() => void remove()}>
            {t("Common.Delete")}
          </Button>
        </Group>
      </Modal>
    </Stack>
  );
}

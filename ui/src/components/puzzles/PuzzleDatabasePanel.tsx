// The puzzle databases of the "puzzles" folder as cards: open one, create, rename, delete, and
// download ready-made ones from the catalogue.
import {
  ActionIcon,
  Alert,
  Button,
  Card,
  Group,
  Loader,
  Modal,
  Stack,
  Text,
  TextInput,
  Title,
  Tooltip,
} from "@mantine/core";
import { IconDownload, IconPencil, IconPlus, IconTrash } from "@tabler/icons-react";
import { getDefaultStore, useAtomValue, useSetAtom } from "jotai";
import { type ReactNode, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type PuzzleDatabaseInfo, type Result } from "../../bindings";
import {
  activityDbPath,
  listPuzzleDatabases,
  newPuzzleDatabasePath,
  PUZZLE_EXTENSION,
  puzzleDatabaseName,
  puzzleFolder,
  puzzleListChanged,
  puzzleListVersionAtom,
  puzzleSizeText,
} from "../../state/puzzles";
import { puzzleDbAtom } from "../../state/settings";
import { logWarn } from "../../utils/log";
import { safeFileName } from "../../utils/safeFileName";
import { PuzzleCatalogueDialog } from "./PuzzleCatalogueDialog";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** A dialog with one name field: its action runs the trimmed name and answers an error text
 * to show, or null to close. */
function NameDialog(props: {
  opened: boolean;
  title: string;
  label: string;
  placeholder: string;
  action: string;
  initial: string;
  onClose: () => void;
  run: (name: string) => Promise<string | null>;
}) {
  const { t } = useTranslation();
  const [name, setName] = useState(props.initial);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (props.opened) {
      setName(props.initial);
      setError(null);
    }
  }, [props.opened, props.initial]);
  const submit = async () => {
    setBusy(true);
    try {
      const failed = await props.run(name.trim());
      setError(failed);
      if (failed === null) {
        setName("");
        props.onClose();
      }
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal opened={props.opened} onClose={props.onClose} title={props.title}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (name.trim() !== "") void submit();
        }}
      >
        <Stack>
          <TextInput
            label={props.label}
            placeholder={props.placeholder}
            value={name}
            onChange={(e) => setName(e.currentTarget.value)}
            data-autofocus
          />
          {error && (
            <Alert color="red" title={t("Common.Error")}>
              {error}
            </Alert>
          )}
          <Group justify="flex-end">
            <Button type="submit" disabled={name.trim() === ""} loading={busy}>
              {props.action}
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}

async function createDatabase(name: string): Promise<string | null> {
  const target = await newPuzzleDatabasePath(name);
  if ("error" in target) return target.error;
  const answer = await commands.createPuzzleDatabase(target.path);
  if (answer.status === "error") return answer.error;
  puzzleListChanged();
  return null;
}

async function renameDatabase(db: PuzzleDatabaseInfo, name: string): Promise<string | null> {
  // The core joins the name to the database's folder: it must name a file of that folder.
  const checked = safeFileName(name, await puzzleFolder(), name.endsWith(PUZZLE_EXTENSION) ? "" : PUZZLE_EXTENSION);
  if (!checked.ok) return checked.error;
  const answer = await commands.renamePuzzleDatabase(db.path, name);
  if (answer.status === "error") return answer.error;
  await tellActivity(
    "Failed to rename activity database rows:",
    commands.renameActivityDatabase(await activityDbPath(), db.path, answer.data, name),
  );
  const store = getDefaultStore();
  if (store.get(puzzleDbAtom) === db.path) store.set(puzzleDbAtom, answer.data);
  puzzleListChanged();
  return null;
}

async function deleteDatabase(db: PuzzleDatabaseInfo): Promise<string | null> {
  let answer: Result<null, string>;
  try {
    answer = await commands.deletePuzzleDatabase(db.path);
  } catch (e) {
    console.error("Failed to delete database:", e);
    return errorText(e);
  }
  if (answer.status === "error") return answer.error;
  await tellActivity(
    "Failed to purge activity database rows:",
    commands.purgeActivityDatabase(await activityDbPath(), db.path),
  );
  const store = getDefaultStore();
  if (store.get(puzzleDbAtom) === db.path) store.set(puzzleDbAtom, null);
  puzzleListChanged();
  return null;
}

/** A follow-up write of the activity log: its failure is only logged. */
async function tellActivity(prefix: string, call: Promise<Result<number, string>>) {
  try {
    const answer = await call;
    if (answer.status === "error") logWarn(`${prefix} ${answer.error}`);
  } catch (e) {
    logWarn(`${prefix} ${errorText(e)}`);
  }
}

export function PuzzleDatabasePanel({ onSelect }: { onSelect: (db: PuzzleDatabaseInfo) => void }) {
  const { t, i18n } = useTranslation();
  const version = useAtomValue(puzzleListVersionAtom);
  const setDbPath = useSetAtom(puzzleDbAtom);
  const [databases, setDatabases] = useState<PuzzleDatabaseInfo[] | null>(null);
  const [creating, setCreating] = useState(false);
  const [renaming, setRenaming] = useState<PuzzleDatabaseInfo | null>(null);
  const [deleting, setDeleting] = useState<PuzzleDatabaseInfo | null>(null);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  const [catalogue, setCatalogue] = useState(false);

  useEffect(() => {
    let live = true;
    setDatabases(null);
    listPuzzleDatabases().then((list) => live && setDatabases(list));
    return () => {
      live = false;
    };
  }, [version]);

  const icon = (label: string, child: ReactNode, run: () => void) => (
    <Tooltip label={label}>
      <ActionIcon
        variant="subtle"
        aria-label={label}
        onClick={(e) => {
          e.stopPropagation();
          run();
        }}
      >
        {child}
      </ActionIcon>
    </Tooltip>
  );

  return (
    <Stack p="md" gap="md" data-testid="puzzle-database-panel">
      <Group justify="space-between">
        <Title order={4}>{t("Puzzle.SelectDatabase")}</Title>
        <Group gap="xs">
          <Button size="xs" leftSection={<IconPlus size={14} />} onClick={() => setCreating(true)}>
            {t("Puzzle.CreateNew")}
          </Button>
          <Button
            size="xs"
            variant="default"
            leftSection={<IconDownload size={14} />}
            onClick={() => setCatalogue(true)}
          >
            {t("Puzzle.DownloadDatabase")}
          </Button>
        </Group>
      </Group>
      {databases === null ? (
        <Loader />
      ) : databases.length === 0 ? (
        <Stack gap={4} align="center" py="xl">
          <Text fw={600}>{t("Puzzle.NoDatabases")}</Text>
          <Text size="sm" c="dimmed">
            {t("Puzzle.CreateOrDownload")}
          </Text>
        </Stack>
      ) : (
        databases.map((db) => (
          <Card
            key={db.path}
            withBorder
            data-puzzle-database={db.path}
            style={{ cursor: "pointer" }}
            onClick={() => {
              setDbPath(db.path);
              onSelect(db);
            }}
          >
            <Group justify="space-between" wrap="nowrap">
              <Stack gap={2}>
                <Text fw={600}>{puzzleDatabaseName(db.title)}</Text>
                <Text size="sm" c="dimmed">
                  {db.puzzleCount.toLocaleString(i18n.language.replace("_", "-"))} {t("Puzzle.Puzzles")}
                </Text>
                {!!db.minRating && !!db.maxRating && (
                  <Text size="sm" c="dimmed">
                    {t("Puzzle.Rating")}: {db.minRating} - {db.maxRating}
                  </Text>
                )}
                <Text size="xs" c="dimmed">
                  {puzzleSizeText(db.storageSize)}
                </Text>
              </Stack>
              <Group gap={4} wrap="nowrap">
                {icon(t("Common.Rename"), <IconPencil size={16} />, () => setRenaming(db))}
                {icon(t("Common.Delete"), <IconTrash size={16} />, () => {
                  setDeleteError(null);
                  setDeleting(db);
                })}
              </Group>
            </Group>
          </Card>
        ))
      )}

      <NameDialog
        opened={creating}
        title={t("Puzzle.CreateDatabase")}
        label={t("Puzzle.DatabaseName")}
        placeholder={t("Puzzle.EnterDatabaseName")}
        action={t("Common.Create")}
        initial=""
        onClose={() => setCreating(false)}
        run={createDatabase}
      />
      <NameDialog
        opened={renaming !== null}
        title={t("Puzzle.RenameDatabase")}
        label={t("Puzzle.NewName")}
        placeholder={t("Puzzle.EnterNewName")}
        action={t("Common.Rename")}
        initial={renaming ? puzzleDatabaseName(renaming.title) : ""}
        onClose={() => setRenaming(null)}
        run={(name) => (renaming ? renameDatabase(renaming, name) : Promise.resolve(null))}
      />
      <Modal opened={deleting !== null} onClose={() => setDeleting(null)} title={t("Puzzle.DeleteDatabase")}>
        <Stack>
          <Text size="sm">
            {t("Puzzle.DeleteConfirm")} <b>{deleting ? puzzleDatabaseName(deleting.title) : ""}</b>?
          </Text>
          <Text size="sm" c="dimmed">
            {t("Puzzle.DeleteWarning")}
          </Text>
          {deleteError && (
            <Alert color="red" title={t("Common.Error")}>
              {deleteError}
            </Alert>
          )}
          <Group justify="flex-end">
            <Button variant="default" onClick={() => setDeleting(null)}>
              {t("Common.Cancel")}
            </Button>
            <Button
              color="red"
              onClick={async () => {
                if (!deleting) return;
                const failed = await deleteDatabase(deleting);
                setDeleteError(failed);
                if (failed === null) setDeleting(null);
              }}
            >
              {t("Common.Delete")}
            </Button>
          </Group>
        </Stack>
      </Modal>
      <PuzzleCatalogueDialog
        opened={catalogue}
        onClose={() => setCatalogue(false)}
        databases={databases ?? []}
        setDatabases={setDatabases}
      />
    </Stack>
  );
}

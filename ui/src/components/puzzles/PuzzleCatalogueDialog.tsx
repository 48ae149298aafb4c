// The catalogue of ready-made puzzle databases from the product site: one card per entry, each
// installed into the "puzzles" folder under its title, never over a file already there.
import { Alert, Card, Loader, Modal, Stack, Text } from "@mantine/core";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, events, type PuzzleDatabaseInfo } from "../../bindings";
import {
  FILE_EXISTS,
  fetchPuzzleCatalogue,
  listPuzzleDatabases,
  type PuzzleCatalogueEntry,
  puzzleDatabaseName,
  puzzleDatabasePath,
  puzzleListChanged,
} from "../../state/puzzles";
import { pathExists } from "../../utils/fs";
import { ProgressButton } from "../ProgressButton";

type Props = {
  opened: boolean;
  onClose: () => void;
  databases: PuzzleDatabaseInfo[];
  setDatabases: (list: PuzzleDatabaseInfo[]) => void;
};

export function PuzzleCatalogueDialog({ opened, onClose, databases, setDatabases }: Props) {
  return (
    <Modal opened={opened} onClose={onClose} title="Add Database" size="lg">
      {opened && <Catalogue databases={databases} setDatabases={setDatabases} />}
    </Modal>
  );
}

function Catalogue({ databases, setDatabases }: Omit<Props, "opened" | "onClose">) {
  const [entries, setEntries] = useState<PuzzleCatalogueEntry[] | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    fetchPuzzleCatalogue().then(
      (list) => live && setEntries(list),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, []);
  if (failed)
    return (
      <Alert color="red" title="Error">
        Failed to fetch the database&apos;s info from the server.
      </Alert>
    );
  if (!entries) return <Loader />;
  return (
    <Stack>
      {entries.map((entry, i) => (
        <CatalogueCard key={i} entry={entry} position={i} databases={databases} setDatabases={setDatabases} />
      ))}
    </Stack>
  );
}

type CardProps = {
  entry: PuzzleCatalogueEntry;
  position: number;
  databases: PuzzleDatabaseInfo[];
  setDatabases: (list: PuzzleDatabaseInfo[]) => void;
};

function CatalogueCard({ entry, position, databases, setDatabases }: CardProps) {
  const { t } = useTranslation();
  const [inProgress, setInProgress] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const installed = databases.some((d) => puzzleDatabaseName(d.title) === entry.title);

  async function install(id: string) {
    setError(null);
    setInProgress(true);
    try {
      // The title names the file: it must be a safe name, and an install never replaces a file.
      const checked = await puzzleDatabasePath(entry.title);
      if (!checked.ok) throw new Error(checked.error);
      if (await pathExists(checked.path)) throw new Error(FILE_EXISTS);
      const answer = await commands.downloadFile(id, entry.downloadLink, checked.path, null, null, null);
      if (answer.status === "error") throw new Error(answer.error);
      setInProgress(false);
      setDatabases(await listPuzzleDatabases());
      puzzleListChanged();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
      setInProgress(false);
    }
  }

  return (
    <Card withBorder data-catalogue={entry.title}>
      <Text size="xs" c="dimmed" fw={700}>
        DATABASE
      </Text>
      <Text fw={600}>{entry.title}</Text>
      <Text size="sm" c="dimmed" mb="sm">
        {entry.description}
      </Text>
      <ProgressButton
        // A card that turns installed starts its button anew in that state.
        key={installed ? "installed" : "not installed"}
        id={`puzzle_db_${position}`}
        initInstalled={installed}
        progressEvent={events.downloadProgress}
        onClick={(id) => void install(id)}
        labels={{
          action: t("Common.Install"),
          inProgress: t("Common.Downloading"),
          finalizing: t("Common.Extracting"),
          completed: t("Common.Installed"),
        }}
        inProgress={inProgress}
        setInProgress={setInProgress}
      />
      {error && (
        <Text c="red" size="sm" mt="xs" role="alert">
          {error}
        </Text>
      )}
    </Card>
  );
}

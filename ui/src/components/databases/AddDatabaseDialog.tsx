import { Alert, Button, Card, Group, Loader, Modal, Stack, Tabs, Text, TextInput, Textarea } from "@mantine/core";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../bindings";
import {
  type DatabaseCatalogueEntry,
  type DatabaseEntry,
  databasePath,
  fetchDatabaseCatalogue,
  sizeText,
} from "../../state/databases";
import { pathExists } from "../../utils/fs";
import { chooseFile } from "../../utils/shell";
import { unwrapResult } from "../../utils/unwrap";
import { ProgressButton } from "../ProgressButton";
import { events } from "../../bindings";

export const FILE_EXISTS = "A database file with this name already exists";

/** The name a chosen PGN file suggests: "my_big-games.pgn" gives "My big games". */
export function nameFromFile(path: string): string {
  const base = path.slice(path.lastIndexOf("/") + 1);
  const name = base.replace(/[_-]/g, " ").replace(".pgn", "");
  return name.charAt(0).toUpperCase() + name.slice(1);
}

/** The path a new database titled `title` gets, or why it cannot have one. */
export async function newDatabasePath(
  title: string,
  databases: DatabaseEntry[],
  t: (key: string) => string,
): Promise<{ path: string } | { error: string }> {
  const checked = await databasePath(title);
  if (!checked.ok) return { error: checked.problem === "empty" ? t("Common.RequireName") : checked.error };
  if (databases.some((d) => d.type === "success" && d.title === checked.name))
    return { error: t("Common.NameAlreadyUsed") };
  // convert_pgn would add the games to a file already there, whatever its title.
  if (await pathExists(checked.path)) return { error: FILE_EXISTS };
  return { path: checked.path };
}

export type ImportRequest = { file: string; path: string; title: string; description: string };

type Props = {
  opened: boolean;
  onClose: () => void;
  databases: DatabaseEntry[];
  onImport: (request: ImportRequest) => void;
  onInstalled: (path: string) => void;
};

export function AddDatabaseDialog({ opened, onClose, databases, onImport, onInstalled }: Props) {
  const { t } = useTranslation();
  return (
    <Modal opened={opened} onClose={onClose} title={t("Databases.Add.Title")} size="lg">
      <Tabs defaultValue="web">
        <Tabs.List>
          <Tabs.Tab value="web">{t("Databases.Add.Web")}</Tabs.Tab>
          <Tabs.Tab value="local">{t("Common.Local")}</Tabs.Tab>
        </Tabs.List>
        <Tabs.Panel value="web" pt="md">
          {opened && <Catalogue databases={databases} onInstalled={onInstalled} />}
        </Tabs.Panel>
        <Tabs.Panel value="local" pt="md">
          <LocalForm
            databases={databases}
            onSubmit={(request) => {
              onClose();
              onImport(request);
            }}
          />
        </Tabs.Panel>
      </Tabs>
    </Modal>
  );
}

function Catalogue({ databases, onInstalled }: { databases: DatabaseEntry[]; onInstalled: (path: string) => void }) {
  const [entries, setEntries] = useState<DatabaseCatalogueEntry[] | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let current = true;
    fetchDatabaseCatalogue().then(
      (list) => current && setEntries(list),
      () => current && setFailed(true),
    );
    return () => {
      current = false;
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
        <CatalogueCard key={i} entry={entry} position={i} databases={databases} onInstalled={onInstalled} />
      ))}
    </Stack>
  );
}

type CardProps = {
  entry: DatabaseCatalogueEntry;
  position: number;
  databases: DatabaseEntry[];
  onInstalled: (path: string) => void;
};

function CatalogueCard({ entry, position, databases, onInstalled }: CardProps) {
  const { t, i18n } = useTranslation();
  const [inProgress, setInProgress] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const installed = entry.type === "success" && databases.some((d) => d.type === "success" && d.title === entry.title);
  const count = (n: number | undefined) => (n ?? 0).toLocaleString(i18n.language.replace("_", "-"));

  async function install(id: string) {
    setError(null);
    setInProgress(true);
    try {
      const checked = await databasePath(entry.title);
      if (!checked.ok) throw new Error(checked.error);
      // An install never replaces a file already there.
      if (await pathExists(checked.path)) throw new Error(FILE_EXISTS);
      unwrapResult(await commands.downloadFile(id, entry.downloadLink, checked.path, null, null, null));
      onInstalled(checked.path);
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
      <Text size="sm" c="dimmed">
        {entry.description}
      </Text>
      <Group my="sm" gap="xl">
        <Figure label={t("Common.Size")} value={sizeText(entry.storage_size)} />
        <Figure label={t("Databases.Card.Games")} value={count(entry.game_count)} />
        <Figure label={t("Databases.Card.Players")} value={count(entry.player_count)} />
      </Group>
      <ProgressButton
        id={`db_${position}`}
        initInstalled={installed}
        progressEvent={events.downloadProgress}
        onClick={install}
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

export function Figure({ label, value }: { label: string; value: string }) {
  return (
    <Stack gap={0} data-figure={label}>
      <Text size="xs" c="dimmed">
        {label}
      </Text>
      <Text fw={600}>{value}</Text>
    </Stack>
  );
}

function LocalForm({ databases, onSubmit }: { databases: DatabaseEntry[]; onSubmit: (r: ImportRequest) => void }) {
  const { t } = useTranslation();
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [file, setFile] = useState<string | null>(null);
  const [errors, setErrors] = useState<{ name?: string; file?: string }>({});

  async function pick() {
    const chosen = await chooseFile([{ name: "PGN file", extensions: ["pgn", "pgn.zst"] }]);
    if (!chosen) return;
    setFile(chosen);
    setErrors((e) => ({ ...e, file: undefined }));
    if (name === "") setName(nameFromFile(chosen));
  }

  async function submit() {
    const target = await newDatabasePath(name, databases, t);
    const next = {
      name: "error" in target ? target.error : undefined,
      file: file ? undefined : t("Common.RequirePath"),
    };
    setErrors(next);
    if ("error" in target || !file) return;
    onSubmit({ file, path: target.path, title: name.trim(), description });
  }

  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <Stack>
        <TextInput
          label={t("Common.Name")}
          withAsterisk
          value={name}
          onChange={(e) => setName(e.currentTarget.value)}
          error={errors.name}
        />
        <Textarea
          label={t("Common.Description")}
          value={description}
          onChange={(e) => setDescription(e.currentTarget.value)}
        />
        <TextInput
          label={t("Common.PGNFile")}
          description={t("Databases.Add.ClickToSelectPGN")}
          readOnly
          value={file ? file.slice(file.lastIndexOf("/") + 1) : ""}
          onClick={() => void pick()}
          error={errors.file}
        />
        <Group justify="flex-end">
          <Button type="submit">{t("Databases.Add.Convert")}</Button>
        </Group>
      </Stack>
    </form>
  );
}

import {
  ActionIcon,
  Box,
  Card,
  Group,
  ScrollArea,
  SimpleGrid,
  Skeleton,
  Stack,
  Text,
  Title,
  Tooltip,
} from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { IconDatabase, IconFolderOpen, IconStar, IconStarFilled } from "@tabler/icons-react";
import { useNavigate } from "@tanstack/react-router";
import { useAtom } from "jotai";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../bindings";
import { AddDatabaseCard } from "../components/databases/AddDatabaseCard";
import { AddDatabaseDialog, Figure, type ImportRequest } from "../components/databases/AddDatabaseDialog";
import { DatabaseDetails } from "../components/databases/DatabaseDetails";
import {
  type DatabaseEntry,
  databaseFolder,
  forgetDatabase,
  listDatabases,
  selectViewDatabase,
  sizeText,
} from "../state/databases";
import { databaseWritten, onDatabaseWrite } from "../state/databaseCache";
import { referenceDbAtom } from "../state/settings";
import { openWithDefault } from "../utils/shell";
import { unwrapResult } from "../utils/unwrap";

// The list is read once per run and again after each change, wherever it was made.
let knownDatabases: DatabaseEntry[] | null = null;
onDatabaseWrite(() => (knownDatabases = null));

export function DatabasesPage() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const [databases, setDatabases] = useState<DatabaseEntry[] | null>(knownDatabases);
  const [selected, setSelected] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [importing, setImporting] = useState(false);
  const [reference, setReference] = useAtom(referenceDbAtom);

  const refresh = useCallback(async () => {
    const list = await listDatabases();
    knownDatabases = list;
    setDatabases(list);
  }, []);
  useEffect(() => {
    if (!knownDatabases) void refresh();
  }, [refresh]);

  const changed = useCallback(
    async (path: string) => {
      databaseWritten(path);
      await refresh();
    },
    [refresh],
  );

  async function runImport(file: string, path: string, title: string, description: string | null) {
    setImporting(true);
    try {
      const outcome = unwrapResult(await commands.convertPgn(file, path, null, title, description));
      if (outcome.truncated > 0)
        notifications.show({
          title: "Games cut short",
          message:
            `${outcome.truncated === 1 ? "A game" : `${outcome.truncated} games`} of the file ` +
            "ended inside a comment or a variation that is never closed, and " +
            `${outcome.truncated === 1 ? "was" : "were"} stored with the moves before it.`,
          color: "yellow",
        });
    } catch {
      // Shown by unwrapResult.
    } finally {
      await changed(path);
      setImporting(false);
    }
  }

  function toggleReference(path: string) {
    void commands.clearGames();
    setReference(reference === path ? null : path);
  }

  function explore(entry: DatabaseEntry) {
    if (entry.type !== "success") return;
    selectViewDatabase(entry);
    void navigate({ to: "/databases/$databaseId", params: { databaseId: entry.title } });
  }

  const count = (n: number) => n.toLocaleString(i18n.language.replace("_", "-"));
  const selectedEntry = databases?.find((d) => d.file === selected) ?? null;

  return (
    <Group h="100%" p="md" gap="md" align="stretch" wrap="nowrap" data-page="Databases">
      <Stack flex={1} miw={0}>
        <Group>
          <Title order={1}>{t("Databases.Title")}</Title>
          <Tooltip label={t("Common.OpenFolder")}>
            <ActionIcon
              variant="subtle"
              aria-label={t("Common.OpenFolder")}
              onClick={async () => openWithDefault(await databaseFolder())}
            >
              <IconFolderOpen />
            </ActionIcon>
          </Tooltip>
        </Group>
        <ScrollArea flex={1}>
          <SimpleGrid cols={{ base: 1, lg: 2 }}>
            {databases === null
              ? [0, 1, 2].map((i) => <Skeleton key={i} h={110} />)
              : databases.map((entry) => (
                  <Card
                    key={entry.file}
                    withBorder
                    tabIndex={0}
                    role="button"
                    data-database={entry.file}
                    data-selected={selected === entry.file || undefined}
                    style={{
                      cursor: "pointer",
                      borderColor:
                        entry.type === "error"
                          ? "var(--mantine-color-red-6)"
                          : selected === entry.file
                            ? "var(--mantine-primary-color-filled)"
                            : undefined,
                    }}
                    onClick={() => setSelected(entry.file)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter" || e.key === " ") setSelected(entry.file);
                    }}
                    onDoubleClick={() => explore(entry)}
                  >
                    <Group wrap="nowrap" align="start">
                      <IconDatabase size={28} />
                      <Box flex={1} miw={0}>
                        <Text fw={600} c={entry.type === "error" ? "red" : undefined} truncate>
                          {entry.type === "success" ? entry.title : entry.error}
                        </Text>
                        <Text size="sm" c="dimmed" truncate>
                          {entry.type === "success" ? entry.description : entry.file}
                        </Text>
                      </Box>
                      <ActionIcon
                        variant="subtle"
                        aria-label="Reference database"
                        aria-pressed={reference === entry.file}
                        onClick={(e) => {
                          e.stopPropagation();
                          toggleReference(entry.file);
                        }}
                      >
                        {reference === entry.file ? <IconStarFilled /> : <IconStar />}
                      </ActionIcon>
                    </Group>
                    <Group mt="sm" gap="xl">
                      <Figure
                        label={t("Databases.Card.Games")}
                        value={entry.type === "success" ? count(entry.game_count ?? 0) : "???"}
                      />
                      <Figure
                        label={t("Databases.Card.Storage")}
                        value={entry.type === "success" ? sizeText(entry.storage_size) : "???"}
                      />
                    </Group>
                  </Card>
                ))}
            <AddDatabaseCard importing={importing} onOpen={() => setAdding(true)} />
          </SimpleGrid>
        </ScrollArea>
      </Stack>
      <ScrollArea w={420} miw={320}>
        <DatabaseDetails
          entry={selectedEntry}
          isReference={selectedEntry !== null && reference === selectedEntry.file}
          onToggleReference={toggleReference}
          onChanged={changed}
          onAddGames={(path, pgn) => void runImport(pgn, path, "", null)}
          onExplore={explore}
          onDeleted={(path) => {
            forgetDatabase(path);
            if (reference === path) setReference(null);
            setSelected(null);
            void refresh();
          }}
        />
      </ScrollArea>
      <AddDatabaseDialog
        opened={adding}
        onClose={() => setAdding(false)}
        databases={databases ?? []}
        onImport={({ file, path, title, description }: ImportRequest) => void runImport(file, path, title, description)}
        onInstalled={(path) => void changed(path)}
      />
    </Group>
  );
}

// The repertoire tab's hub: the user's repertoire files with their training state, the
// ready-made starters, and a new empty repertoire.
import {
  Badge,
  Button,
  Card,
  Group,
  Loader,
  SegmentedControl,
  SimpleGrid,
  Stack,
  Text,
  TextInput,
  Title,
} from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { Color } from "../../chess/tree";
import { openRepertoire, type RepertoireMode } from "./openRepertoire";
import { loadDirs } from "../../state/dirs";
import { createFile, type FileRecord, listFolder } from "../../state/files";
import { makeDir } from "../../utils/fs";
import { treeFiles } from "../files/fileTree";
import { useDueCount } from "./DeckBadge";
import { emptyRepertoirePgn, STARTER_REPERTOIRES, type StarterRepertoire } from "./starters";

/** The repertoire files of the files folder, at any depth; none when it cannot be read. */
export async function listRepertoires(documentDir: string): Promise<FileRecord[]> {
  await makeDir(documentDir, true).catch(() => undefined);
  const listed = await listFolder(documentDir);
  if (listed.status === "error") return [];
  return treeFiles(listed.data).filter((f) => f.metadata.type === "repertoire");
}

function RepertoireRow({ file, open }: { file: FileRecord; open: (file: FileRecord, mode: RepertoireMode) => void }) {
  const { t } = useTranslation();
  const { waiting, total } = useDueCount(file.path);
  const badge =
    waiting > 0 ? (
      <Badge color="yellow">{t("Repertoire.Hub.Due", { count: waiting })}</Badge>
    ) : total > 0 ? (
      <Badge color="green">{t("Repertoire.Hub.AllPractised")}</Badge>
    ) : (
      <Badge color="gray">{t("Repertoire.Hub.NoPositions")}</Badge>
    );
  return (
    <Group justify="space-between" wrap="nowrap" data-repertoire={file.path}>
      <Group gap="xs" wrap="nowrap" style={{ minWidth: 0 }}>
        <Text fw={600} truncate>
          {file.name}
        </Text>
        {badge}
      </Group>
      <Group gap="xs" wrap="nowrap">
        <Button size="xs" variant="default" onClick={() => open(file, "build")}>
          {t("Repertoire.Hub.Build")}
        </Button>
        <Button size="xs" disabled={total === 0} onClick={() => open(file, "train")}>
          {t("Repertoire.Hub.Train")}
        </Button>
      </Group>
    </Group>
  );
}

function StarterCard({ starter, install }: { starter: StarterRepertoire; install: () => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  return (
    <Card withBorder padding="md" data-starter={starter.name}>
      <Stack gap="xs" h="100%">
        <Group justify="space-between" wrap="nowrap">
          <Text fw={700}>{starter.name}</Text>
          <Badge color={starter.colour === "white" ? "gray" : "dark"}>
            {starter.colour === "white" ? "White" : "Black"}
          </Badge>
        </Group>
        <Text size="sm" c="dimmed" style={{ flex: 1 }}>
          {starter.description}
        </Text>
        <Text size="xs">{starter.lineCount} lines</Text>
        <Button
          size="xs"
          loading={busy}
          onClick={() => {
            setBusy(true);
            void install().finally(() => setBusy(false));
          }}
        >
          Install &amp; Build
        </Button>
      </Stack>
    </Card>
  );
}

export function RepertoireHub({ tabId }: { tabId: string }) {
  const { t } = useTranslation();
  const [files, setFiles] = useState<FileRecord[] | null>(null);
  const [name, setName] = useState("");
  const [colour, setColour] = useState<Color>("white");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    void (async () => {
      const { documentDir } = await loadDirs();
      const found = await listRepertoires(documentDir);
      if (live) setFiles(found);
    })();
    return () => {
      live = false;
    };
  }, []);

  const open = useCallback(
    (file: FileRecord, mode: RepertoireMode) => void openRepertoire(tabId, file, 0, mode),
    [tabId],
  );

  /** Creates the file (never over an existing one) and opens it to build; the refusal is given back. */
  const create = async (fileName: string, pgn: string): Promise<string | null> => {
    const { documentDir } = await loadDirs();
    await makeDir(documentDir, true).catch(() => undefined);
    const made = await createFile(fileName, "repertoire", pgn, documentDir);
    if (made.status === "error") return made.error;
    await openRepertoire(tabId, made.data, 0, "build");
    return null;
  };

  const install = async (starter: StarterRepertoire) => {
    const refused = await create(starter.name, starter.pgn);
    if (refused) notifications.show({ title: starter.name, message: refused, color: "red" });
  };

  const submit = async () => {
    setBusy(true);
    const refused = await create(name, emptyRepertoirePgn(colour));
    setBusy(false);
    setError(refused ?? "");
    if (!refused) setName("");
  };

  return (
    <Stack p="md" gap="lg" data-page="RepertoireHub" style={{ overflowY: "auto", height: "100%" }}>
      <Stack gap="xs">
        <Title order={2}>{t("Repertoire.Hub.Title")}</Title>
        {files === null ? (
          <Loader size="sm" />
        ) : files.length === 0 ? (
          <Text c="dimmed">{t("Repertoire.Hub.NoRepertoires")}</Text>
        ) : (
          files.map((file) => <RepertoireRow key={file.path} file={file} open={open} />)
        )}
      </Stack>
      <Stack gap="xs">
        <Title order={3}>{t("Repertoire.Hub.Starters")}</Title>
        <SimpleGrid cols={{ base: 1, sm: 2, lg: 3 }}>
          {STARTER_REPERTOIRES.map((starter) => (
            <StarterCard key={starter.name} starter={starter} install={() => install(starter)} />
          ))}
        </SimpleGrid>
      </Stack>
      <Stack gap="xs" maw={480}>
        <Title order={3}>{t("Repertoire.Hub.CreateNew")}</Title>
        <form
          onSubmit={(e) => {
            e.preventDefault();
            if (name.trim()) void submit();
          }}
        >
          <Stack gap="xs">
            <TextInput
              label={t("Repertoire.Create.Name")}
              placeholder="My Repertoire"
              value={name}
              error={error || undefined}
              onChange={(e) => {
                setName(e.currentTarget.value);
                setError("");
              }}
            />
            <Stack gap={4}>
              <Text size="sm" fw={500}>
                {t("Repertoire.Create.Colour")}
              </Text>
              <SegmentedControl
                value={colour}
                onChange={(v) => setColour(v as Color)}
                data={[
                  { value: "white", label: "White" },
                  { value: "black", label: "Black" },
                ]}
              />
            </Stack>
            <Button type="submit" disabled={!name.trim()} loading={busy}>
              {t("Repertoire.Create.Button")}
            </Button>
          </Stack>
        </form>
      </Stack>
    </Stack>
  );
}

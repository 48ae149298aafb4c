// The user's PGN files: the tree of the files folder, searched and filtered by kind, with
// the chosen file's games beside it; files are created, renamed and deleted here.
import {
  ActionIcon,
  Button,
  Chip,
  Group,
  Modal,
  Stack,
  Text,
  Textarea,
  TextInput,
  Title,
  Tooltip,
} from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { IconFolderOpen, IconPlus, IconSearch } from "@tabler/icons-react";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { deleteEntry, editFile, kindLabelKey } from "../components/files/fileActions";
import { FileKindCards } from "../components/files/FileKindCards";
import { FilePreview } from "../components/files/FilePreview";
import { FileTable } from "../components/files/FileTable";
import { treeFiles } from "../components/files/fileTree";
import { createFile, type FileKind, type FileRecord, type FileTreeRecord, listFolder } from "../state/files";
import { failureText, makeDir } from "../utils/fs";
import { logError } from "../utils/log";
import { openWithDefault } from "../utils/shell";

// The listing is read once per run and again after each change the page makes.
let knownListing: { folder: string; files: FileTreeRecord[] } | null = null;

const CHIP_KINDS: readonly FileKind[] = ["game", "tournament", "puzzle", "other"];

const showFailure = (title: string, message: string) => notifications.show({ title, message, color: "red" });

function CreateDialog({
  opened,
  onClose,
  documentDir,
  created,
}: {
  opened: boolean;
  onClose: () => void;
  documentDir: string;
  created: (file: FileRecord) => void;
}) {
  const { t } = useTranslation();
  const [name, setName] = useState("");
  const [kind, setKind] = useState<FileKind>("game");
  const [pgn, setPgn] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    setBusy(true);
    const result = await createFile(name, kind, pgn, documentDir);
    setBusy(false);
    if (result.status === "error") return setError(result.error);
    setError("");
    setName("");
    setKind("game");
    setPgn("");
    created(result.data);
  };
  return (
    <Modal opened={opened} onClose={onClose} title={t("Files.Create.Title")} centered size="lg">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <Stack>
          <TextInput
            label={t("Common.Name")}
            placeholder={t("Common.EnterFileName")}
            required
            value={name}
            error={error || undefined}
            onChange={(e) => setName(e.currentTarget.value)}
            data-autofocus
          />
          <FileKindCards value={kind} onChange={setKind} />
          <Textarea
            label={t("Common.PGNGame")}
            placeholder="Leave empty to start from scratch"
            rows={10}
            value={pgn}
            onChange={(e) => setPgn(e.currentTarget.value)}
          />
          <Button type="submit" loading={busy}>
            {t("Common.Create")}
          </Button>
        </Stack>
      </form>
    </Modal>
  );
}

function EditDialog({
  file,
  onClose,
  edited,
}: {
  file: FileRecord;
  onClose: () => void;
  edited: (file: FileRecord) => void;
}) {
  const { t } = useTranslation();
  const [name, setName] = useState(file.name);
  const [kind, setKind] = useState<FileKind>(file.metadata.type);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    setBusy(true);
    const result = await editFile(file, name, kind);
    setBusy(false);
    if (result.status === "error") return setError(result.error);
    edited(result.data);
  };
  return (
    <Modal opened onClose={onClose} title={t("Files.Edit.Title")} centered size="lg">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <Stack>
          <TextInput
            label={t("Common.Name")}
            placeholder={t("Common.EnterFileName")}
            required
            value={name}
            error={error || undefined}
            onChange={(e) => setName(e.currentTarget.value)}
            data-autofocus
          />
          <FileKindCards value={kind} onChange={setKind} />
          <Button type="submit" loading={busy}>
            {t("Common.Edit")}
          </Button>
        </Stack>
      </form>
    </Modal>
  );
}

function DeleteDialog({ file, onClose, deleted }: { file: FileRecord; onClose: () => void; deleted: () => void }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  return (
    <Modal opened onClose={onClose} title={t("Files.Delete.Title")} centered>
      <Stack>
        <Text>{t("Files.Delete.Message", { fileName: file.name })}</Text>
        <Text c="dimmed" size="sm">
          {t("Common.CannotUndo")}
        </Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            {t("Common.Cancel")}
          </Button>
          <Button
            color="red"
            loading={busy}
            onClick={() => {
              setBusy(true);
              deleted();
            }}
          >
            {t("Common.Delete")}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

export function FilesPage({ documentDir }: { documentDir: string }) {
  const { t } = useTranslation();
  const cached = knownListing?.folder === documentDir ? knownListing.files : null;
  const [files, setFiles] = useState<FileTreeRecord[] | null>(cached);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState("");
  const [kind, setKind] = useState<FileKind | null>(null);
  const [selected, setSelectedFile] = useState<FileRecord | null>(null);
  const [dialog, setDialog] = useState<"create" | "edit" | "delete" | null>(null);

  const setSelected = useCallback((file: FileRecord | null) => setSelectedFile(file), []);

  const refresh = useCallback(async () => {
    setLoading(true);
    // A files folder not made yet is an empty one.
    await makeDir(documentDir, true).catch(() => undefined);
    const listed = await listFolder(documentDir);
    setLoading(false);
    if (listed.status === "error") {
      logError(`could not list ${documentDir}: ${listed.error}`);
      showFailure(t("Common.Error"), listed.error);
      knownListing = null;
      setFiles([]);
      return;
    }
    knownListing = { folder: documentDir, files: listed.data };
    setFiles(listed.data);
    // The chosen file as read now (its count, its marks), or none once it is gone.
    setSelectedFile((now) => (now ? (treeFiles(listed.data).find((f) => f.path === now.path) ?? null) : null));
  }, [documentDir, t]);
  useEffect(() => {
    if (knownListing?.folder !== documentDir) void refresh();
  }, [documentDir, refresh]);

  const openEdit = useCallback(() => setDialog("edit"), []);

  const deleteSelected = async () => {
    if (!selected) return;
    try {
      await deleteEntry(selected, documentDir);
    } catch (e) {
      showFailure(t("Common.Error"), failureText(e));
    }
    setDialog(null);
    setSelected(null);
    await refresh();
  };

  return (
    <Stack p="md" gap="md" h="100%" data-page="Files">
      <Group gap="xs">
        <Title order={1}>{t("Files.Title")}</Title>
        <Tooltip label={t("Common.OpenFolder")}>
          <ActionIcon
            variant="subtle"
            aria-label={t("Common.OpenFolder")}
            onClick={() =>
              void openWithDefault(documentDir).catch((e: unknown) => showFailure(t("Common.Error"), failureText(e)))
            }
          >
            <IconFolderOpen size="1.25rem" />
          </ActionIcon>
        </Tooltip>
      </Group>
      <Group align="stretch" gap="md" wrap="nowrap" style={{ flex: 1, minHeight: 0 }}>
        <Stack gap="xs" style={{ flex: 1, minWidth: 0 }}>
          <Group gap="xs" wrap="nowrap">
            <TextInput
              style={{ flex: 1 }}
              placeholder={t("Files.Search")}
              aria-label={t("Files.Search")}
              leftSection={<IconSearch size="1rem" />}
              value={search}
              onChange={(e) => setSearch(e.currentTarget.value)}
            />
            <Button leftSection={<IconPlus size="1rem" />} onClick={() => setDialog("create")}>
              {t("Common.Create")}
            </Button>
            <Button color="red" disabled={!selected} onClick={() => setDialog("delete")}>
              {t("Common.Delete")}
            </Button>
          </Group>
          <Group gap="xs">
            {CHIP_KINDS.map((k) => (
              <Chip key={k} variant="outline" checked={kind === k} onChange={(checked) => setKind(checked ? k : null)}>
                {t(kindLabelKey(k))}
              </Chip>
            ))}
          </Group>
          <FileTable
            files={files}
            loading={loading}
            refresh={refresh}
            selected={selected}
            setSelected={setSelected}
            search={search}
            kind={kind}
            documentDir={documentDir}
          />
        </Stack>
        <Stack style={{ flex: 1, minWidth: 0 }}>
          {selected ? (
            // A file chosen anew starts with no game titles and its first game.
            <FilePreview key={selected.path} file={selected} edit={openEdit} />
          ) : (
            <Text c="dimmed" ta="center" mt="xl">
              No file selected
            </Text>
          )}
        </Stack>
      </Group>
      <CreateDialog
        opened={dialog === "create"}
        onClose={() => setDialog(null)}
        documentDir={documentDir}
        created={(file) => {
          setFiles((now) => [...(now ?? []), file]);
          setSelected(file);
          setDialog(null);
          void refresh();
        }}
      />
      {dialog === "edit" && selected && (
        <EditDialog
          file={selected}
          onClose={() => setDialog(null)}
          edited={(file) => {
            setSelectedFile(file);
            setDialog(null);
            void refresh();
          }}
        />
      )}
      {dialog === "delete" && selected && (
        <DeleteDialog file={selected} onClose={() => setDialog(null)} deleted={() => void deleteSelected()} />
      )}
    </Stack>
  );
}

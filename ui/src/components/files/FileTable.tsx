// The files page's table: the tree of folders and PGN files, filtered, sorted, opened with a
// double click, and a context menu to open or delete an entry.
import { Box, Group, Loader, Menu, Table, Text, Tooltip, UnstyledButton } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import {
  IconAlertTriangle,
  IconChevronDown,
  IconChevronRight,
  IconChevronUp,
  IconFolder,
  IconFolderOpen,
  IconSelector,
} from "@tabler/icons-react";
import { useNavigate } from "@tanstack/react-router";
import { useAtom } from "jotai";
import { memo, type MouseEvent, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import type { FileKind, FileRecord, FileTreeRecord } from "../../state/files";
import { fileTableSortAtom } from "../../state/settings";
import { askYesNo } from "../../utils/shell";
import { DeckBadge } from "../repertoire/DeckBadge";
import { deleteEntry, kindLabelKey, openGameInTab } from "./fileActions";
import { filterTree, sortTree } from "./fileTree";

const INDENT = 20;

/** "05 Mar 2024 14:07" in local time. */
export function modifiedText(seconds: number): string {
  const d = new Date(seconds * 1000);
  const two = (n: number) => String(n).padStart(2, "0");
  const month = d.toLocaleString("en-GB", { month: "short" });
  return `${two(d.getDate())} ${month} ${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

type Row = { record: FileTreeRecord; depth: number };

function visibleRows(records: readonly FileTreeRecord[], open: ReadonlySet<string>, depth = 0): Row[] {
  return records.flatMap((record) => [
    { record, depth },
    ...(record.type === "directory" && open.has(record.path) ? visibleRows(record.children, open, depth + 1) : []),
  ]);
}

type ContextMenu = { record: FileTreeRecord; x: number; y: number };

export type FileTableProps = {
  files: FileTreeRecord[] | null;
  loading: boolean;
  /** Reads the listing again after a change. */
  refresh: () => Promise<void>;
  selected: FileRecord | null;
  setSelected: (file: FileRecord | null) => void;
  search: string;
  kind: FileKind | null;
  documentDir: string;
};

// Memoised: the page re-renders with every game title its list reads.
export const FileTable = memo(function FileTable({
  files,
  loading,
  refresh,
  selected,
  setSelected,
  search,
  kind,
  documentDir,
}: FileTableProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [sort, setSort] = useAtom(fileTableSortAtom);
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [menu, setMenu] = useState<ContextMenu | null>(null);
  const rows = useMemo(
    () => visibleRows(sortTree(filterTree(files ?? [], search, kind), sort), open),
    [files, search, kind, sort, open],
  );

  const toggle = (path: string) =>
    setOpen((now) => {
      const next = new Set(now);
      if (!next.delete(path)) next.add(path);
      return next;
    });
  const openFile = async (file: FileRecord) => {
    if (await openGameInTab(file, 0)) await navigate({ to: "/" });
  };
  const remove = async (record: FileTreeRecord) => {
    const what = record.type === "directory" ? "the folder" : "the file";
    const yes = await askYesNo(
      `Delete ${what} ${record.name}${record.type === "directory" ? " and everything in it" : ""}? ${t("Common.CannotUndo")}`,
      t("Common.Delete"),
    ).catch(() => false);
    if (!yes) return;
    try {
      await deleteEntry(record, documentDir);
    } catch (e) {
      notifications.show({
        title: t("Common.Error"),
        message: String(e instanceof Error ? e.message : e),
        color: "red",
      });
    }
    if (selected && (selected.path === record.path || selected.path.startsWith(`${record.path}/`))) setSelected(null);
    await refresh();
  };
  const onContextMenu = (e: MouseEvent, record: FileTreeRecord) => {
    e.preventDefault();
    setMenu({ record, x: e.clientX, y: e.clientY });
  };

  const header = (key: "name" | "lastModified", label: string) => {
    const active = sort.columnAccessor === key;
    const Icon = !active ? IconSelector : sort.direction === "asc" ? IconChevronUp : IconChevronDown;
    return (
      <UnstyledButton
        onClick={() => setSort({ columnAccessor: key, direction: active && sort.direction === "asc" ? "desc" : "asc" })}
        data-sort={key}
        aria-sort={active ? (sort.direction === "asc" ? "ascending" : "descending") : undefined}
      >
        <Group gap={4} wrap="nowrap">
          <Text fw={700} size="sm">
            {label}
          </Text>
          <Icon size="0.9rem" />
        </Group>
      </UnstyledButton>
    );
  };

  return (
    <Box style={{ overflowY: "auto", flex: 1 }} data-file-table>
      <Table highlightOnHover withTableBorder>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>{header("name", "Name")}</Table.Th>
            <Table.Th w={100}>Type</Table.Th>
            <Table.Th w={200} style={{ textAlign: "right" }}>
              {header("lastModified", "Last modified")}
            </Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {rows.map(({ record, depth }) => {
            const isFolder = record.type === "directory";
            const FolderIcon = open.has(record.path) ? IconFolderOpen : IconFolder;
            return (
              <Table.Tr
                key={record.path}
                data-entry={record.path}
                bg={selected?.path === record.path ? "var(--mantine-primary-color-light)" : undefined}
                style={{ cursor: "pointer" }}
                onClick={() => (record.type === "directory" ? toggle(record.path) : setSelected(record))}
                onDoubleClick={() => record.type === "file" && void openFile(record)}
                onContextMenu={(e) => onContextMenu(e, record)}
              >
                <Table.Td>
                  <Group gap={6} wrap="nowrap" pl={depth * INDENT}>
                    {isFolder &&
                      (open.has(record.path) ? <IconChevronDown size="0.9rem" /> : <IconChevronRight size="0.9rem" />)}
                    {isFolder && <FolderIcon size="1rem" />}
                    <Text size="sm" truncate>
                      {record.name}
                    </Text>
                    {record.type === "file" && record.metadata.type === "repertoire" && (
                      <DeckBadge path={record.path} />
                    )}
                    {record.error && (
                      <Tooltip label={record.error} multiline maw={400}>
                        <IconAlertTriangle size="1rem" color="var(--mantine-color-red-6)" data-entry-error />
                      </Tooltip>
                    )}
                  </Group>
                </Table.Td>
                <Table.Td>
                  <Text size="sm">{t(isFolder ? "Files.FileType.Folder" : kindLabelKey(record.metadata.type))}</Text>
                </Table.Td>
                <Table.Td style={{ textAlign: "right" }}>
                  <Text size="sm">
                    {record.type === "file" && record.lastModified ? modifiedText(record.lastModified) : ""}
                  </Text>
                </Table.Td>
              </Table.Tr>
            );
          })}
        </Table.Tbody>
      </Table>
      {loading && (
        <Group justify="center" p="md">
          <Loader size="sm" />
        </Group>
      )}
      <Menu opened={menu !== null} onChange={(o) => !o && setMenu(null)} position="bottom-start" width={160}>
        <Menu.Target>
          <div style={{ position: "fixed", left: menu?.x ?? 0, top: menu?.y ?? 0, width: 0, height: 0 }} />
        </Menu.Target>
        <Menu.Dropdown data-entry-menu>
          <Menu.Item
            disabled={menu?.record.type !== "file"}
            onClick={() => menu?.record.type === "file" && void openFile(menu.record)}
          >
            Open file
          </Menu.Item>
          <Menu.Item color="red" onClick={() => menu && void remove(menu.record)}>
            {t("Common.Delete")}
          </Menu.Item>
        </Menu.Dropdown>
      </Menu>
    </Box>
  );
});

// The tables of the database view: sortable headers, a selected row moved by the arrow keys,
// paging, and rows drawn only where the list is scrolled to.
import { Box, Group, Loader, Pagination, Select, Text, UnstyledButton } from "@mantine/core";
import { IconChevronDown, IconChevronUp, IconSelector } from "@tabler/icons-react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { type KeyboardEvent, memo, type ReactNode, useEffect, useRef } from "react";
import type { SortDirection } from "../../bindings";
import { PAGE_SIZES } from "../../state/databaseView";
import classes from "./DataTable.module.css";

export type Column<Row> = {
  key: string;
  /** The header; the key with a capital first letter by default. */
  title?: string;
  sortable?: boolean;
  /** A CSS grid track, "1fr" by default. */
  width?: string;
  render: (row: Row, index: number) => ReactNode;
};

export type Sort = { key: string; direction: SortDirection };
export type Paging = {
  page: number;
  pageSize: number;
  /** Rows in all pages; none while unknown. */
  total: number | null;
  onPage: (page: number) => void;
  onPageSize: (size: number) => void;
};

type Props<Row> = {
  name: string;
  columns: Column<Row>[];
  rows: Row[];
  rowKey: (row: Row) => string | number;
  empty: string;
  loading?: boolean;
  selected?: number;
  onSelect?: (index: number) => void;
  onOpen?: (row: Row) => void;
  sort?: Sort;
  onSort?: (sort: Sort) => void;
  paging?: Paging;
  rowHeight?: number;
};

const headerOf = (c: Column<unknown>) => c.title ?? c.key.charAt(0).toUpperCase() + c.key.slice(1);

/** The selection after an arrow key: up stops at the first row and needs a selection, down
 * starts at the first row and stops at the last. */
export function movedSelection(key: string, selected: number | undefined, rows: number): number | undefined {
  if (rows === 0) return selected;
  if (key === "ArrowUp") return selected === undefined ? undefined : Math.max(0, selected - 1);
  if (key === "ArrowDown") return selected === undefined ? 0 : Math.min(rows - 1, selected + 1);
  return selected;
}

export function DataTable<Row>({
  name,
  columns,
  rows,
  rowKey,
  empty,
  loading = false,
  selected,
  onSelect,
  onOpen,
  sort,
  onSort,
  paging,
  rowHeight = 44,
}: Props<Row>) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    overscan: 8,
  });
  const template = columns.map((c) => c.width ?? "minmax(0, 1fr)").join(" ");

  useEffect(() => {
    if (selected !== undefined && selected < rows.length) virtualizer.scrollToIndex(selected);
  }, [selected, rows.length, virtualizer]);

  function onKeyDown(e: KeyboardEvent) {
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    e.preventDefault();
    const next = movedSelection(e.key, selected, rows.length);
    if (next !== undefined && next !== selected) onSelect?.(next);
  }

  function sortBy(key: string) {
    if (!onSort) return;
    const direction = sort?.key === key && sort.direction === "desc" ? "asc" : "desc";
    onSort({ key, direction });
  }

  const pages = paging?.total ? Math.max(1, Math.ceil(paging.total / paging.pageSize)) : 1;
  return (
    <Box className={classes.frame} data-table={name} data-loading={loading || undefined}>
      <div className={classes.header} style={{ gridTemplateColumns: template }} role="row">
        {columns.map((c) => (
          <div key={c.key} role="columnheader" className={classes.cell} data-column={c.key}>
            {c.sortable && onSort ? (
              <UnstyledButton
                className={classes.sortButton}
                onClick={() => sortBy(c.key)}
                aria-sort={sort?.key === c.key ? (sort.direction === "asc" ? "ascending" : "descending") : undefined}
              >
                <Text fw={700} size="sm">
                  {headerOf(c as Column<unknown>)}
                </Text>
                {sort?.key !== c.key ? (
                  <IconSelector size={14} />
                ) : sort.direction === "asc" ? (
                  <IconChevronUp size={14} />
                ) : (
                  <IconChevronDown size={14} />
                )}
              </UnstyledButton>
            ) : (
              <Text fw={700} size="sm">
                {headerOf(c as Column<unknown>)}
              </Text>
            )}
          </div>
        ))}
      </div>
      <div ref={scroller} className={classes.body} tabIndex={0} onKeyDown={onKeyDown} role="grid" aria-label={name}>
        {rows.length === 0 ? (
          <Group justify="center" p="lg">
            {loading ? <Loader size="sm" /> : <Text c="dimmed">{empty}</Text>}
          </Group>
        ) : (
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {virtualizer.getVirtualItems().map((item) => (
              <TableRow
                key={rowKey(rows[item.index])}
                row={rows[item.index]}
                index={item.index}
                start={item.start}
                size={item.size}
                selected={selected === item.index}
                columns={columns}
                template={template}
                onSelect={onSelect}
                onOpen={onOpen}
              />
            ))}
          </div>
        )}
      </div>
      {paging && (
        <Group justify="space-between" p="xs" className={classes.footer}>
          <Text size="sm" c="dimmed" data-total>
            {paging.total === null ? "" : `${paging.total.toLocaleString("en-US")} in all`}
          </Text>
          <Group gap="xs">
            <Select
              size="xs"
              w={80}
              aria-label="Records per page"
              data={PAGE_SIZES.map(String)}
              value={String(paging.pageSize)}
              allowDeselect={false}
              onChange={(v) => v && paging.onPageSize(Number(v))}
            />
            <Pagination size="sm" total={pages} value={Math.min(paging.page, pages)} onChange={paging.onPage} />
          </Group>
        </Group>
      )}
    </Box>
  );
}

type RowProps<Row> = {
  row: Row;
  index: number;
  start: number;
  size: number;
  selected: boolean;
  columns: Column<Row>[];
  template: string;
  onSelect?: (index: number) => void;
  onOpen?: (row: Row) => void;
};

// A row is drawn again only when its own props change: a page being fetched, or another row
// being selected, leaves the others as they are.
const TableRow = memo(function TableRow<Row>({
  row,
  index,
  start,
  size,
  selected,
  columns,
  template,
  onSelect,
  onOpen,
}: RowProps<Row>) {
  return (
    <div
      role="row"
      data-row={index}
      aria-selected={selected}
      className={classes.row}
      style={{ gridTemplateColumns: template, height: size, transform: `translateY(${start}px)` }}
      onClick={() => onSelect?.(index)}
      onDoubleClick={() => onOpen?.(row)}
    >
      {columns.map((c) => (
        <div key={c.key} role="gridcell" className={classes.cell} data-column={c.key}>
          {c.render(row, index)}
        </div>
      ))}
    </div>
  );
}) as <Row>(props: RowProps<Row>) => ReactNode;

/** A name with its rating below in small dimmed text. */
export function NameWithRating({ name, rating }: { name: string | null | undefined; rating?: number | null }) {
  return (
    <div>
      <div className={classes.name}>{name ?? ""}</div>
      {rating !== null && rating !== undefined && <div className={classes.rating}>{rating}</div>}
    </div>
  );
}

/** A result as shown: every "1/2" as "½". */
export const resultText = (result: string | null | undefined) => (result ?? "").replaceAll("1/2", "½");

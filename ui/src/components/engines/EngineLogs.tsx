// The logs tab: the conversation of one loaded local engine with the program in this tab,
// filtered by who spoke, exported as CSV; only the rows in view are drawn.
import { ActionIcon, Group, SegmentedControl, Select, Stack, Text, Tooltip } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { IconDownload, IconRefresh } from "@tabler/icons-react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useRef, useState } from "react";
import { commands, type EngineLog } from "../../bindings";
import { logsCsv } from "../../state/engines";
import { failureText, writeTextFile } from "../../utils/fs";
import { chooseSavePath } from "../../utils/shell";
import { unwrapResult } from "../../utils/unwrap";
import { useLoadedEngines } from "./useEngines";
import classes from "./Engines.module.css";

const FILTERS = ["All", "GUI", "Engine"] as const;
type Filter = (typeof FILTERS)[number];
const ROW_HEIGHT = 22;

export function EngineLogs({ tabId }: { tabId: string }) {
  const engines = useLoadedEngines(tabId).filter((e) => e.kind === "local");
  const [chosen, setChosen] = useState<string | null>(null);
  const engine = engines.find((e) => e.name === chosen) ?? engines[0] ?? null;
  const [logs, setLogs] = useState<EngineLog[]>([]);
  const [filter, setFilter] = useState<Filter>("All");
  const scroller = useRef<HTMLDivElement>(null);

  const path = engine?.path;
  const coreTab = engine?.coreTab;
  const refresh = useCallback(async () => {
    if (!path || !coreTab) return setLogs([]);
    try {
      setLogs(unwrapResult(await commands.getEngineLogs(path, coreTab)));
    } catch {
      // Shown by unwrapResult.
    }
  }, [path, coreTab]);
  useEffect(() => void refresh(), [refresh]);

  const shown = filter === "All" ? logs : logs.filter((l) => l.type === (filter === "GUI" ? "gui" : "engine"));
  const rows = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 10,
  });
  // New lines scroll the table to its end.
  useEffect(() => {
    if (shown.length > 0) rows.scrollToIndex(shown.length - 1, { align: "end" });
  }, [shown.length, rows]);

  const exportLogs = async () => {
    try {
      const file = await chooseSavePath([{ name: "CSV", extensions: ["csv"] }], "logs.csv");
      if (!file) return;
      await writeTextFile(file, logsCsv(logs));
    } catch (e) {
      notifications.show({ title: "Error", message: failureText(e), color: "red" });
    }
  };

  if (!engine)
    return (
      <Text p="md" size="sm" c="dimmed">
        No engines loaded
      </Text>
    );
  return (
    <Stack h="100%" gap="xs" p="xs" data-testid="engine-logs">
      <Group gap="xs">
        <Select
          size="xs"
          aria-label="Engine"
          allowDeselect={false}
          value={engine.name}
          onChange={setChosen}
          data={engines.map((e) => e.name)}
        />
        <Tooltip label="Refresh">
          <ActionIcon variant="default" aria-label="Refresh" onClick={() => void refresh()}>
            <IconRefresh size="1rem" />
          </ActionIcon>
        </Tooltip>
        <Tooltip label="Export">
          <ActionIcon variant="default" aria-label="Export logs" onClick={() => void exportLogs()}>
            <IconDownload size="1rem" />
          </ActionIcon>
        </Tooltip>
        <SegmentedControl size="xs" value={filter} onChange={(v) => setFilter(v as Filter)} data={[...FILTERS]} />
      </Group>
      {shown.length === 0 ? (
        <Text size="sm" c="dimmed">
          No logs for {engine.name}
        </Text>
      ) : (
        <div ref={scroller} style={{ flex: 1, minHeight: 0, overflowY: "auto" }} data-testid="log-table">
          <div style={{ height: rows.getTotalSize(), position: "relative" }}>
            {rows.getVirtualItems().map((item) => {
              const log = shown[item.index];
              return (
                <div
                  key={item.key}
                  className={classes.logRow}
                  data-testid="log-row"
                  style={{
                    position: "absolute",
                    top: 0,
                    left: 0,
                    right: 0,
                    height: ROW_HEIGHT,
                    transform: `translateY(${item.start}px)`,
                  }}
                >
                  <Text span size="xs" fw={700} w="4rem" style={{ flex: "none" }}>
                    {log.type.toUpperCase()}
                  </Text>
                  <span>{log.value}</span>
                </div>
              );
            })}
          </div>
        </div>
      )}
    </Stack>
  );
}

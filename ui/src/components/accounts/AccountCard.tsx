// One account of a group: its service, its figures, its download and its ratings.
import { Accordion, ActionIcon, Box, Group, Progress, SimpleGrid, Stack, Text, Tooltip } from "@mantine/core";
import { IconArrowDownRight, IconArrowUpRight, IconDownload, IconRefresh, IconX } from "@tabler/icons-react";
import { useState } from "react";
import type { AccountKind } from "../../online/names";
import { downloadIdOf } from "../../online/names";
import { downloadedPercent, gamesFigure, type StatBox } from "../../state/accounts";
import type { DatabaseEntry } from "../../state/databases";
import { useRunningDownload } from "../../state/downloads";
import { validRange } from "../../utils/dateRange";
import { DateRangePicker } from "../common/DateRangePicker";
import { ServiceLogo } from "./ServiceLogo";

export type AccountCardProps = {
  kind: AccountKind;
  /** The account's database, when it has one. */
  database: DatabaseEntry | undefined;
  /** The user name. */
  title: string;
  updatedAt: number;
  /** The games the account has on its service. */
  total: number;
  stats: StatBox[];
  onRemove: () => void;
  onRefresh: () => void;
  /** Downloads the games of the chosen range; resolves false when the chosen dates go. */
  onDownload: (start: Date | null, end: Date | null) => Promise<boolean>;
};

const capital = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

function Figure({ value, label, tooltip }: { value: string; label: string; tooltip?: string }) {
  const figure = (
    <Text fw={700} ta="right" data-figure={label}>
      {value}
    </Text>
  );
  return (
    <Stack gap={0} align="flex-end">
      {tooltip ? <Tooltip label={tooltip}>{figure}</Tooltip> : figure}
      <Text size="xs" c="dimmed">
        {label}
      </Text>
    </Stack>
  );
}

export function AccountCard({
  kind,
  database,
  title,
  updatedAt,
  total,
  stats,
  onRemove,
  onRefresh,
  onDownload,
}: AccountCardProps) {
  const id = downloadIdOf(kind, title);
  const running = useRunningDownload(id);
  const [start, setStart] = useState<Date | null>(null);
  const [end, setEnd] = useState<Date | null>(null);
  const stored = database?.type === "success" ? database.game_count : 0;
  const figure = gamesFigure(total, stored);
  const download = async () => {
    if (!(await onDownload(start, end))) {
      setStart(null);
      setEnd(null);
    }
  };
  return (
    <Accordion.Item value={id} data-account={id} pos="relative">
      <Group wrap="nowrap" gap="xs" pr="sm">
        <Accordion.Control>
          <Group wrap="nowrap" gap="sm">
            <ServiceLogo kind={kind} />
            <Text fw={600}>{title}</Text>
          </Group>
        </Accordion.Control>
        <Tooltip label="Update stats">
          <ActionIcon variant="subtle" aria-label="Update stats" onClick={onRefresh}>
            <IconRefresh size="1.1rem" />
          </ActionIcon>
        </Tooltip>
        <Tooltip label="Download games">
          <ActionIcon
            variant="subtle"
            aria-label="Download games"
            disabled={running !== undefined || !validRange(start, end)}
            onClick={() => void download()}
          >
            <IconDownload size="1.1rem" />
          </ActionIcon>
        </Tooltip>
        <Tooltip label="Remove account">
          <ActionIcon variant="subtle" color="red" aria-label="Remove account" onClick={onRemove}>
            <IconX size="1.1rem" />
          </ActionIcon>
        </Tooltip>
        <Group gap="md" wrap="nowrap" ml="sm">
          <Figure value={figure.toLocaleString()} label="Games" />
          <Figure value={`${downloadedPercent(stored, figure)}%`} label="Downloaded" tooltip={`${stored} games`} />
        </Group>
      </Group>
      {running && (
        <Progress
          data-download-progress={running.progress ?? 100}
          value={running.progress ?? 100}
          animated
          striped
          size={3}
          radius={0}
          pos="absolute"
          bottom={0}
          left={0}
          right={0}
        />
      )}
      <Accordion.Panel>
        <Stack gap="xs">
          <DateRangePicker
            startDate={start}
            endDate={end}
            setStartDate={setStart}
            setEndDate={setEnd}
            allowAll
            compact
          />
          <SimpleGrid cols={4} spacing="xs">
            {stats.map((stat) => (
              <Box
                key={stat.label}
                p={6}
                style={{ border: "1px solid var(--mantine-color-default-border)", borderRadius: 4 }}
              >
                <Text fw={700}>{stat.value}</Text>
                <Group gap={4}>
                  <Text size="xs" c="dimmed">
                    {capital(stat.label)}
                  </Text>
                  {stat.diff !== 0 && (
                    <Text size="xs" c={stat.diff > 0 ? "green" : "red"} span>
                      {stat.diff > 0 ? <IconArrowUpRight size="0.8rem" /> : <IconArrowDownRight size="0.8rem" />}
                      {Math.abs(stat.diff)}
                    </Text>
                  )}
                </Group>
              </Box>
            ))}
          </SimpleGrid>
          <Text size="xs" c="dimmed">
            (last update: {new Date(updatedAt).toLocaleDateString()})
          </Text>
        </Stack>
      </Accordion.Panel>
    </Accordion.Item>
  );
}

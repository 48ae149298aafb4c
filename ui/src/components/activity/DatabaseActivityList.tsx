// The totals of each puzzle database, the one with most attempts first.
import { Box, Group, Progress, Stack, Text } from "@mantine/core";
import { IconDatabaseOff } from "@tabler/icons-react";
import { useTranslation } from "react-i18next";
import type { DatabaseActivity } from "../../bindings";

export const sharePercent = (part: number, total: number) => (total > 0 ? Math.round((part / total) * 100) : 0);

export function DatabaseActivityList({ databases }: { databases: readonly DatabaseActivity[] }) {
  const { t, i18n } = useTranslation();
  const locale = i18n.language.replace("_", "-");
  if (databases.length === 0)
    return (
      <Stack align="center" py="xl" gap="xs">
        <IconDatabaseOff size={32} />
        <Text c="dimmed">{t("PuzzleActivity.NoDatabaseActivity")}</Text>
      </Stack>
    );
  return (
    <Stack gap="md" data-testid="activity-databases">
      {databases.map((db) => (
        <Box key={db.databasePath} data-database={db.databaseTitle}>
          <Group justify="space-between" mb={4}>
            <Text fw={600}>{db.databaseTitle}</Text>
            <Group gap="sm">
              <Text size="sm">
                {db.total.toLocaleString(locale)} {t("PuzzleActivity.Attempts")}
              </Text>
              <Text size="sm" c="green" fw={600}>
                {sharePercent(db.solved, db.total)}%
              </Text>
            </Group>
          </Group>
          <Progress.Root size="md">
            <Progress.Section value={db.total ? (db.solved / db.total) * 100 : 0} color="green" />
            <Progress.Section value={db.total ? (db.incorrect / db.total) * 100 : 0} color="red" />
          </Progress.Root>
          <Group gap="md" mt={4}>
            <Text size="xs" c="dimmed">
              {t("PuzzleActivity.Solved")}: {db.solved.toLocaleString(locale)}
            </Text>
            <Text size="xs" c="dimmed">
              {t("PuzzleActivity.Failed")}: {db.incorrect.toLocaleString(locale)}
            </Text>
          </Group>
        </Box>
      ))}
    </Stack>
  );
}

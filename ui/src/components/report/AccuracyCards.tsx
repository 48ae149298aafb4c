import { Group, Paper, Stack, Text } from "@mantine/core";
import { useTranslation } from "react-i18next";
import type { Color } from "../../chess/tree";

export type SideFigures = { cpl: number; accuracy: number };

/** Per side: the average centipawn loss and the accuracy, as the report and the reviews show them. */
export function AccuracyCards({ figures }: { figures: Record<Color, SideFigures> }) {
  const { t } = useTranslation();
  return (
    <Group grow gap="xs" data-testid="accuracy-cards">
      {(["white", "black"] as const).map((color) => (
        <Paper key={color} withBorder p="xs" data-side={color}>
          <Group justify="space-between" wrap="nowrap" align="flex-start">
            <Stack gap={0}>
              <Text size="xs" c="dimmed" tt="uppercase" fw={700}>
                {t(color === "white" ? "Common.WHITE" : "Common.BLACK")}
              </Text>
              <Text size="sm" data-figure="acpl">
                {figures[color].cpl.toFixed(1)} ACPL
              </Text>
            </Stack>
            <Stack gap={0} align="flex-end">
              <Text fw={700} size="lg" data-figure="accuracy">
                {figures[color].accuracy.toFixed(1)}%
              </Text>
              <Text size="xs" c="dimmed">
                {t("Board.Analysis.Accuracy")}
              </Text>
            </Stack>
          </Group>
        </Paper>
      ))}
    </Group>
  );
}

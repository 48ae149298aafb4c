import { Card, Loader, Stack, Text, UnstyledButton } from "@mantine/core";
import { IconPlus } from "@tabler/icons-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { listen } from "../../bridge";

/** The import's progress text: games so far and games per second. */
export function importProgressText([games, elapsedMs]: [number, number]): string {
  const rate = elapsedMs > 0 ? (games / (elapsedMs / 1000)).toFixed(1) : "0.0";
  return `${games} games, ${rate} games/s`;
}

/** The card that opens the add dialog, and the running import's progress. */
export function AddDatabaseCard({ importing, onOpen }: { importing: boolean; onOpen: () => void }) {
  const { t } = useTranslation();
  const [progress, setProgress] = useState<[number, number] | null>(null);

  useEffect(() => {
    let stop: (() => void) | undefined;
    let unmounted = false;
    listen<[number, number]>("convert_progress", ({ payload }) => setProgress(payload)).then((unlisten) =>
      unmounted ? unlisten() : (stop = unlisten),
    );
    return () => {
      unmounted = true;
      stop?.();
    };
  }, []);

  useEffect(() => {
    if (!importing) setProgress(null);
  }, [importing]);

  return (
    <UnstyledButton onClick={onOpen} data-card="add-database" aria-label={t("Common.AddNew")}>
      <Card withBorder h="100%" padding="lg">
        <Stack align="center" justify="center" h="100%" gap="xs">
          {importing ? <Loader size="sm" /> : <IconPlus size={32} />}
          <Text fw={500}>{t("Common.AddNew")}</Text>
          {importing && progress && (
            <Text size="sm" c="dimmed" data-import-progress>
              {importProgressText(progress)}
            </Text>
          )}
        </Stack>
      </Card>
    </UnstyledButton>
  );
}

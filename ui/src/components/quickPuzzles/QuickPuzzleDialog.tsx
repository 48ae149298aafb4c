// The quick puzzles dialog: an account and a range of dates, then the run's stages; the result
// stays until "Close", which leaves the form for the next run.
import { Alert, Button, Group, Loader, Modal, NumberInput, Progress, Select, Stack, Text } from "@mantine/core";
import { IconCircleCheck } from "@tabler/icons-react";
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  clampParallel,
  idleQuickStatus,
  quickAccounts,
  quickPuzzleEngine,
  quickPuzzleRunningAtom,
  quickPuzzleStatusAtom,
  type QuickStage,
  runQuickPuzzles,
} from "../../state/quickPuzzles";
import { enginesAtom, quickPuzzleParallelAtom, sessionsAtom } from "../../state/settings";
import { DateRangePicker } from "../common/DateRangePicker";

const STAGE_TEXT: Partial<Record<QuickStage, string>> = {
  downloading: "QuickPuzzle.Downloading",
  importing: "QuickPuzzle.Importing",
  analysing: "QuickPuzzle.Analysing",
  generating: "QuickPuzzle.Generating",
};

export function QuickPuzzleDialog({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const engines = useAtomValue(enginesAtom);
  const sessions = useAtomValue(sessionsAtom);
  const status = useAtomValue(quickPuzzleStatusAtom);
  const setStatus = useSetAtom(quickPuzzleStatusAtom);
  const running = useAtomValue(quickPuzzleRunningAtom);
  const [parallel, setParallel] = useAtom(quickPuzzleParallelAtom);
  const [chosen, setChosen] = useState<string | null>(null);
  const [start, setStart] = useState<Date | null>(null);
  const [end, setEnd] = useState<Date | null>(null);
  const accounts = useMemo(() => quickAccounts(sessions), [sessions]);
  const options = accounts.map((a, i) => ({
    value: String(i),
    label: `${a.username} (${a.type === "lichess" ? "Lichess" : "Chess.com"})`,
  }));
  const account = chosen === null ? null : (accounts[Number(chosen)] ?? null);
  const engine = quickPuzzleEngine(engines);
  const complete = status.stage === "complete";

  let body;
  if (!engine)
    body = (
      <Alert color="red" title={t("QuickPuzzle.NoEngine")}>
        {t("QuickPuzzle.InstallEngine")}
      </Alert>
    );
  else if (accounts.length === 0)
    body = (
      <Alert color="yellow" title={t("QuickPuzzle.NoAccount")}>
        {t("QuickPuzzle.ConnectAccount")}
      </Alert>
    );
  else if (running)
    body = (
      <Stack data-quick-stage={status.stage}>
        <Group gap="xs">
          <Loader size="sm" />
          <Text>{t(STAGE_TEXT[status.stage] ?? "QuickPuzzle.Downloading")}</Text>
        </Group>
        <Progress value={status.progress} />
        {status.totalGames > 0 && (
          <Group justify="space-between">
            <Text size="sm">
              {t("QuickPuzzle.GamesProgress", { completed: status.completedGames, total: status.totalGames })}
            </Text>
            <Text size="sm">{t("QuickPuzzle.PuzzlesFound", { count: status.puzzlesFound })}</Text>
          </Group>
        )}
      </Stack>
    );
  else if (complete)
    body = (
      <Stack align="center" data-quick-stage="complete">
        <IconCircleCheck size={48} color="var(--mantine-color-green-filled)" />
        <Text fw={600}>{t("QuickPuzzle.Complete")}</Text>
        <Text size="sm" data-testid="quick-summary">
          {status.totalGames === 0
            ? t("QuickPuzzle.AllAnalysed")
            : t("QuickPuzzle.ResultsSummary", { games: status.totalGames, puzzles: status.puzzlesFound })}
        </Text>
        <Button
          onClick={() => {
            setStatus(idleQuickStatus);
            onClose();
          }}
        >
          {t("Common.Close")}
        </Button>
      </Stack>
    );
  else
    body = (
      <Stack data-quick-stage={status.stage}>
        {status.stage === "error" && (
          <Alert color="red" title={t("Common.Error")} data-testid="quick-error">
            {status.errorMessage}
          </Alert>
        )}
        <Text size="sm">{t("QuickPuzzle.Description")}</Text>
        <Select
          label={t("QuickPuzzle.SelectAccount")}
          placeholder={t("QuickPuzzle.PickAccount")}
          data={options}
          value={chosen}
          onChange={setChosen}
          allowDeselect={false}
        />
        <DateRangePicker startDate={start} endDate={end} setStartDate={setStart} setEndDate={setEnd} allowAll compact />
        <NumberInput
          label={t("QuickPuzzle.ParallelEngines")}
          description={t("QuickPuzzle.ParallelEnginesDesc")}
          min={1}
          max={8}
          value={parallel}
          onChange={(v) => setParallel(clampParallel(v))}
        />
        <Group justify="flex-end">
          <Button disabled={!account} onClick={() => account && void runQuickPuzzles(account, start, end)}>
            {t("QuickPuzzle.Start")}
          </Button>
        </Group>
      </Stack>
    );

  return (
    <Modal opened={opened} onClose={onClose} title={t("QuickPuzzle.Title")} centered size="lg">
      {body}
    </Modal>
  );
}

// The control panel of a puzzles tab (top right) and its session strip (bottom right).
import {
  ActionIcon,
  Alert,
  Button,
  Checkbox,
  Group,
  Progress,
  RangeSlider,
  ScrollArea,
  SegmentedControl,
  Stack,
  Switch,
  Text,
  Tooltip,
  UnstyledButton,
} from "@mantine/core";
import { IconArrowRight, IconBulb, IconTrash } from "@tabler/icons-react";
import { useAtom, useAtomValue } from "jotai";
import { useTranslation } from "react-i18next";
import type { PuzzleDatabaseInfo } from "../../bindings";
import {
  DEFAULT_RATING_WINDOW,
  GRADES,
  puzzleDatabaseName,
  type PuzzleSessionEntry,
  ratingWindowAtom,
  SOLVED,
  sessionStats,
} from "../../state/puzzles";
import {
  hidePuzzleRatingAtom,
  jumpToNextPuzzleAtom,
  progressivePuzzlesAtom,
  puzzlePhaseFilterAtom,
} from "../../state/settings";
import { borderColor, COMPLETION_LOOK } from "./completions";
import { solverSide } from "./puzzleMoves";
import type { PuzzleTrainer } from "./usePuzzleTrainer";

type ControlsProps = {
  trainer: PuzzleTrainer;
  db: PuzzleDatabaseInfo | null;
  dbPath: string | null;
  onChangeDatabase: () => void;
  onAnalyse: () => void;
};

const ratingText = (entry: PuzzleSessionEntry, hidden: boolean) =>
  entry.completion === "incomplete" && hidden ? "?" : String(entry.rating);

export function PuzzleControls({ trainer, db, dbPath, onChangeDatabase, onAnalyse }: ControlsProps) {
  const { t } = useTranslation();
  const [hideRating, setHideRating] = useAtom(hidePuzzleRatingAtom);
  const [progressive, setProgressive] = useAtom(progressivePuzzlesAtom);
  const [jump, setJump] = useAtom(jumpToNextPuzzleAtom);
  const [phase, setPhase] = useAtom(puzzlePhaseFilterAtom);
  const [range, setRange] = useAtom(ratingWindowAtom);
  const { entries, entry, hint } = trainer;
  const stats = sessionStats(entries);
  const graded = entry && entry.completion !== "incomplete";
  const look = entry ? COMPLETION_LOOK[entry.completion] : null;
  // A database of one rating gives the slider no room: it spans the default then.
  const known =
    db && db.minRating && db.maxRating && db.minRating < db.maxRating
      ? [db.minRating, db.maxRating]
      : DEFAULT_RATING_WINDOW;
  const next = () => dbPath && void trainer.generatePuzzle(dbPath);

  return (
    <Stack gap="sm" p="xs" data-testid="puzzle-controls">
      <Group gap="xl">
        <Stack gap={0}>
          <Text size="xs" c="dimmed">
            {t("Puzzle.Rating")}
          </Text>
          <Text fw={700} data-testid="puzzle-rating">
            {entry ? ratingText(entry, hideRating) : "-"}
          </Text>
        </Stack>
        <Stack gap={0}>
          <Text size="xs" c="dimmed">
            {t("Puzzle.Database")}
          </Text>
          <Text fw={700}>{db ? puzzleDatabaseName(db.title) : t("Puzzle.NoDatabase")}</Text>
        </Stack>
      </Group>

      {stats.graded > 0 && (
        <Stack gap={4} data-testid="session-stats">
          <Group gap="lg">
            <Text size="sm">
              {t("Puzzle.SessionScore")}:{" "}
              <Text span c="green" fw={700}>
                {stats.solved}
              </Text>
              {" / "}
              <Text span c="red" fw={700}>
                {stats.incorrect}
              </Text>
            </Text>
            <Text size="sm">
              {t("Puzzle.SuccessRate")}: {stats.successRate}%
            </Text>
            {stats.averageSolvedRating > 0 && (
              <Text size="sm">
                {t("Puzzle.AvgSolvedRating")}: {stats.averageSolvedRating}
              </Text>
            )}
            {stats.streak >= 2 && (
              <Text size="sm">
                {t("Puzzle.Streak")}: {stats.streak}
              </Text>
            )}
          </Group>
          <Progress.Root size="md">
            {GRADES.map((g) => (
              <Progress.Section key={g} value={stats.shares[g]} color={COMPLETION_LOOK[g].color} />
            ))}
          </Progress.Root>
        </Stack>
      )}

      <Stack gap={4}>
        <Text size="sm">Rating Range</Text>
        <RangeSlider
          min={known[0]}
          max={known[1]}
          minRange={0}
          value={range}
          onChange={(v) => setRange(v)}
          disabled={progressive}
          label={(v) => v}
        />
        <Group>
          <Switch label="Progressive" checked={progressive} onChange={(e) => setProgressive(e.currentTarget.checked)} />
          <Switch label="Hide Rating" checked={hideRating} onChange={(e) => setHideRating(e.currentTarget.checked)} />
        </Group>
      </Stack>

      <Stack gap={4}>
        <Text size="sm">{t("Puzzle.PhaseFilter")}</Text>
        <SegmentedControl
          size="xs"
          value={phase}
          onChange={(v) => setPhase(v as typeof phase)}
          data={[
            { value: "all", label: t("Puzzle.PhaseAll") },
            { value: "opening", label: t("Puzzle.PhaseOpening") },
            { value: "middlegame", label: t("Puzzle.PhaseMiddlegame") },
            { value: "endgame", label: t("Puzzle.PhaseEndgame") },
          ]}
        />
      </Stack>

      {graded && look && (
        <Alert color={look.color} title={t(look.title)} data-completion={entry.completion}>
          {look.text && <Text size="sm">{t(look.text)}</Text>}
          <Group mt="xs" gap="xs">
            {entry.completion === "incorrect" && (
              <>
                <Button size="xs" variant="default" onClick={() => trainer.retry(false)}>
                  {t("Puzzle.TryAgain")}
                </Button>
                <Button size="xs" variant="default" onClick={() => trainer.retry(true)}>
                  {t("Puzzle.ResetPuzzle")}
                </Button>
              </>
            )}
            <Button
              size="xs"
              color={SOLVED.includes(entry.completion) ? "green" : "blue"}
              disabled={!dbPath}
              onClick={next}
            >
              {t("Puzzle.NextPuzzle")}
            </Button>
          </Group>
        </Alert>
      )}

      <Group justify="space-between" wrap="nowrap">
        <Text size="sm" fw={600} data-testid="puzzle-turn">
          {entry && !graded
            ? `${solverSide(entry.fen) === "white" ? "White " : "Black "}To Move`
            : graded
              ? t("Puzzle.PuzzleComplete")
              : ""}
        </Text>
        <Group gap={4} wrap="nowrap">
          <Checkbox
            size="xs"
            label={t("Puzzle.JumpToNextPuzzleImmediately")}
            checked={jump}
            onChange={(e) => setJump(e.currentTarget.checked)}
          />
          <Tooltip label={t("Puzzle.GetHint")}>
            <ActionIcon
              variant={hint ? "filled" : "default"}
              color={hint ? "green" : undefined}
              aria-label={t("Puzzle.GetHint")}
              disabled={!entry || !!graded}
              onClick={trainer.takeHint}
            >
              <IconBulb size={16} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label={t("Puzzle.NextPuzzle")}>
            <ActionIcon variant="default" aria-label={t("Puzzle.NextPuzzle")} disabled={!dbPath} onClick={next}>
              <IconArrowRight size={16} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label={t("Puzzle.ClearSession")}>
            <ActionIcon variant="default" aria-label={t("Puzzle.ClearSession")} onClick={trainer.clearSession}>
              <IconTrash size={16} />
            </ActionIcon>
          </Tooltip>
        </Group>
      </Group>

      <Group grow gap="xs">
        <Button size="xs" variant="default" onClick={onChangeDatabase}>
          {t("Puzzle.ChangeDatabase")}
        </Button>
        <Button
          size="xs"
          variant="default"
          disabled={entries.length === 0 || !entry || entry.moves.length === 0}
          onClick={trainer.viewSolution}
        >
          {t("Puzzle.ViewSolution")}
        </Button>
        <Button size="xs" variant="default" disabled={!dbPath || !entry} onClick={onAnalyse}>
          {t("Puzzle.AnalysePosition")}
        </Button>
      </Group>
    </Stack>
  );
}

/** One button per entry, in session order; a click loads the entry. */
export function SessionStrip({ trainer }: { trainer: PuzzleTrainer }) {
  const { t } = useTranslation();
  const hideRating = useAtomValue(hidePuzzleRatingAtom);
  const { entries, current } = trainer;
  return (
    <ScrollArea type="auto" offsetScrollbars>
      <Group gap={6} p="xs" wrap="nowrap" data-testid="session-strip">
        {entries.map((entry, i) => {
          const look = COMPLETION_LOOK[entry.completion];
          return (
            <Tooltip key={i} label={t(look.title)}>
              <Stack gap={2} align="center">
                <UnstyledButton
                  aria-label={`Puzzle ${i + 1}`}
                  data-entry={i}
                  data-completion={entry.completion}
                  aria-current={i === current}
                  onClick={() => trainer.load(i)}
                  style={{
                    width: 32,
                    height: 32,
                    borderRadius: 6,
                    display: "flex",
                    alignItems: "center",
                    justifyContent: "center",
                    color: "white",
                    background: `var(--mantine-color-${look.color}-6)`,
                    border: i === current ? `2px solid ${borderColor(entry.completion)}` : "2px solid transparent",
                  }}
                >
                  <look.icon size={18} />
                </UnstyledButton>
                <Text size="xs">{ratingText(entry, hideRating)}</Text>
              </Stack>
            </Tooltip>
          );
        })}
      </Group>
    </ScrollArea>
  );
}

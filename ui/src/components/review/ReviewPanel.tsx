// The review pane of a board tab's engine panel: a review of the main line from a whole-game
// analysis, its figures, steps from mistake to mistake and the notable moves one by one.
import { Box, Button, Group, Progress, Stack, Text, UnstyledButton } from "@mantine/core";
import { useAtomValue } from "jotai";
import { useContext, useMemo } from "react";
import { useTranslation } from "react-i18next";
import { events } from "../../bindings";
import { MoveClassifications } from "../../chess/evaluation";
import { openTreeStore, TreeStoreContext, useTreeStore } from "../../state/gameStore";
import { reviewFamily, reviewInProgressFamily } from "../../state/review";
import { enginesAtom } from "../../state/settings";
import { moveNumber } from "../notation/GameNotation";
import { ProgressButton } from "../ProgressButton";
import { localEnginesOf } from "../report/gameAnalysis";
import {
  classificationsByHalfMove,
  isNotable,
  type MistakeStep,
  mistakeTarget,
  type ReviewMove,
  reviewFromScores,
  reviewMoveAt,
} from "./review";
import { ReviewCards, ReviewCounts } from "./ReviewSummary";
import { reviewedGame, runReview, settingsStore } from "./runReview";

export const reviewId = (tabId: string) => `review_${tabId}`;

/** The tab's review, while it is one of the game on show. */
export function useTabReview(tabId: string) {
  const review = useAtomValue(reviewFamily(tabId));
  const root = useTreeStore((s) => s.root);
  const chess960 = useTreeStore((s) => s.headers.variant === "Chess960");
  // The game's key walks the whole main line: only worth it when there is a review to match.
  const game = useMemo(() => (review ? reviewedGame(root, chess960) : null), [review, root, chess960]);
  return review && review.game === game ? review.result : null;
}

/** The board's classification badges of the tab's review, by half-move less one. */
export function useReviewBadges(tabId: string) {
  const result = useTabReview(tabId);
  return useMemo(() => classificationsByHalfMove(result), [result]);
}

const STEPS: [MistakeStep, string][] = [
  ["first", "Review.FirstMistake"],
  ["previous", "Review.PreviousMistake"],
  ["next", "Review.NextMistake"],
  ["last", "Review.LastMistake"],
];

export function CurrentMoveLine({ move }: { move: ReviewMove }) {
  const { t } = useTranslation();
  const info = MoveClassifications[move.classification];
  return (
    <Text c={`${info.color}.6`} fw={600} size="sm" data-testid="current-review-move">
      {info.symbol} {move.playedMove} - {t(info.translationKey)}
    </Text>
  );
}

function MoveByMove({ moves, position }: { moves: ReviewMove[]; position: number[] }) {
  const { t } = useTranslation();
  const goToMove = useTreeStore((s) => s.goToMove);
  const current = position.length;
  const onMainline = position.every((i) => i === 0);
  return (
    <Stack gap={2} data-testid="move-by-move">
      <Text size="sm" fw={700}>
        {t("Review.MoveByMove")}
      </Text>
      {moves.filter(isNotable).map((move) => {
        const info = MoveClassifications[move.classification];
        const here = onMainline && move.path.length === current;
        return (
          <UnstyledButton
            key={move.path.length}
            onClick={() => goToMove(move.path)}
            data-move={move.path.length}
            data-current={here || undefined}
            px={4}
            style={{ borderRadius: 4, background: here ? "var(--mantine-color-default-hover)" : undefined }}
          >
            <Group gap="xs" wrap="nowrap">
              <Text size="sm" w={90} truncate>
                {moveNumber(move.halfMoves)} {move.playedMove}
              </Text>
              <Text size="sm" w={24} c={`${info.color}.6`} fw={700}>
                {info.symbol}
              </Text>
              <Progress value={Math.min(100, move.cpLoss / 3)} color={info.color} style={{ flex: 1 }} />
              <Text size="xs" w={64} ta="right">
                -{Math.round(move.cpLoss)} cp
              </Text>
            </Group>
          </UnstyledButton>
        );
      })}
    </Stack>
  );
}

export function ReviewPanel({ tabId }: { tabId: string }) {
  const { t } = useTranslation();
  const store = useContext(TreeStoreContext)!;
  const hasMoves = useTreeStore((s) => s.root.children.length > 0);
  const position = useTreeStore((s) => s.position);
  const goToMove = useTreeStore((s) => s.goToMove);
  const engines = useAtomValue(enginesAtom);
  const inProgressAtom = reviewInProgressFamily(tabId);
  const inProgress = useAtomValue(inProgressAtom);
  const result = useTabReview(tabId);
  const id = reviewId(tabId);
  const hasEngine = localEnginesOf(engines).length > 0;
  const current = reviewMoveAt(result, position);

  const setInProgress = (value: boolean) => settingsStore().set(inProgressAtom, value);
  const start = async () => {
    setInProgress(true);
    try {
      await runReview({
        id,
        store,
        isCurrent: () => openTreeStore(tabId) === store,
        compute: (root, _analysis, chess960) => reviewFromScores(root, chess960),
        done: (review) => settingsStore().set(reviewFamily(tabId), review),
      });
    } finally {
      setInProgress(false);
    }
  };

  return (
    <Stack gap="sm" p="xs" data-testid="review-panel">
      {result && <ReviewCards result={result} />}
      <Box>
        <ProgressButton
          id={id}
          initInstalled={false}
          progressEvent={events.reportProgress}
          onClick={() => void start()}
          labels={{
            action: t("Review.GenerateReview"),
            inProgress: t("Review.AnalysingGame"),
            completed: t("Review.ReviewGenerated"),
          }}
          disabled={!hasEngine || !hasMoves}
          redoable
          inProgress={inProgress}
          setInProgress={setInProgress}
        />
        {!hasEngine && (
          <Text size="xs" c="dimmed" mt={4}>
            {t("Review.NoEngineConfigured")}
          </Text>
        )}
        {hasEngine && !hasMoves && (
          <Text size="xs" c="dimmed" mt={4}>
            {t("Review.NoMovesToAnalyse")}
          </Text>
        )}
      </Box>
      {result && (
        <>
          <Stack gap={4}>
            <Text size="sm" fw={700}>
              {t("Review.StepThrough")}
            </Text>
            <Group grow gap={4}>
              {STEPS.map(([step, label]) => (
                <Button
                  key={step}
                  size="compact-xs"
                  variant="default"
                  onClick={() => {
                    const target = mistakeTarget(result, store.getState().position, step);
                    if (target) goToMove(target);
                  }}
                >
                  {t(label)}
                </Button>
              ))}
            </Group>
            {current && <CurrentMoveLine move={current} />}
          </Stack>
          <ReviewCounts result={result} />
          <MoveByMove moves={result.moves} position={position} />
        </>
      )}
    </Stack>
  );
}

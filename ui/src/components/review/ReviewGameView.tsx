// The review page's third step: the chosen game on a view-only board with its review, its
// notation and the facts of the game.
import { Box, Button, Grid, Group, Paper, Stack, Text, Title } from "@mantine/core";
import { IconExternalLink } from "@tabler/icons-react";
import { useAtomValue } from "jotai";
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useStore } from "zustand";
import { events, type MoveAnalysis, type NormalizedGame } from "../../bindings";
import { parsePgn } from "../../chess/pgn";
import { mainlineNodes, type TreeNode } from "../../chess/tree";
import { createTreeStore, TreeStoreContext, type TreeStore } from "../../state/gameStore";
import { standaloneReviewInProgressFamily } from "../../state/review";
import { moveListBlurFamily } from "../../state/tabs";
import {
  activeTabAtom,
  enginesAtom,
  showBestMoveArrowAtom,
  showMultipleBestMoveArrowsAtom,
} from "../../state/settings";
import { openWithDefault } from "../../utils/shell";
import { BoardPanel } from "../board/BoardPanel";
import { GameNotation } from "../notation/GameNotation";
import { MoveControls, useNotationBindings } from "../notation/MoveControls";
import { ProgressButton } from "../ProgressButton";
import { localEnginesOf } from "../report/gameAnalysis";
import {
  classificationsByHalfMove,
  reviewArrows,
  reviewFromAnalysis,
  reviewFromScores,
  type ReviewResult,
  reviewMoveAt,
} from "./review";
import { CurrentMoveLine } from "./ReviewPanel";
import { gameLink, playerWithRating, reviewGamePgn } from "./reviewSearch";
import { ReviewCards, ReviewCounts } from "./ReviewSummary";
import { runReview, settingsStore } from "./runReview";

export const standaloneReviewId = (tabId: string) => `review_standalone_${tabId}`;

const hasScores = (root: TreeNode) => mainlineNodes(root).some(({ node }, i) => i > 0 && node.score !== null);

function GameFacts({ game }: { game: NormalizedGame }) {
  const { t } = useTranslation();
  const link = gameLink(game.site);
  return (
    <Stack gap={2} data-testid="review-game-facts">
      <Title order={5}>
        {playerWithRating(game.white, game.white_elo)} vs {playerWithRating(game.black, game.black_elo)}
      </Title>
      <Text size="sm" c="dimmed">
        {[game.date, game.result, game.event, game.eco].filter(Boolean).join(" · ")}
      </Text>
      <Group>
        <Button
          size="xs"
          variant="light"
          leftSection={<IconExternalLink size={14} />}
          disabled={!link}
          onClick={() => link && void openWithDefault(link)}
        >
          {link ? t("Review.OpenGameLink") : t("Review.NoGameLink")}
        </Button>
      </Group>
    </Stack>
  );
}

function StandaloneReview({
  tabId,
  store,
  result,
  setResult,
}: {
  tabId: string;
  store: TreeStore;
  result: ReviewResult | null;
  setResult: (result: ReviewResult | null) => void;
}) {
  const { t } = useTranslation();
  const engines = useAtomValue(enginesAtom);
  const inProgressAtom = standaloneReviewInProgressFamily(tabId);
  const inProgress = useAtomValue(inProgressAtom);
  const position = useStore(store, (s) => s.position);
  const hasEngine = localEnginesOf(engines).length > 0;
  const current = reviewMoveAt(result, position);
  const id = standaloneReviewId(tabId);
  const mounted = useRef(store);
  mounted.current = store;

  const setInProgress = (value: boolean) => settingsStore().set(inProgressAtom, value);
  const start = async () => {
    setInProgress(true);
    try {
      await runReview({
        id,
        store,
        isCurrent: () => mounted.current === store,
        compute: (root: TreeNode, analysis: MoveAnalysis[], chess960: boolean) =>
          reviewFromAnalysis(root, analysis, chess960),
        done: (review) => mounted.current === store && setResult(review?.result ?? null),
        onError: (error) => console.error("Error analyzing game:", error),
      });
    } finally {
      setInProgress(false);
    }
  };

  return (
    <Paper withBorder p="sm" data-testid="standalone-review">
      <Stack gap="sm">
        <Title order={5}>{t("Review.GameAnalysis")}</Title>
        <ProgressButton
          id={id}
          initInstalled={false}
          progressEvent={events.reportProgress}
          onClick={() => void start()}
          labels={{
            action: t("Review.AnalyzeGame"),
            inProgress: t("Review.AnalysingGame"),
            completed: t("Review.ReviewGenerated"),
          }}
          disabled={!hasEngine}
          redoable
          inProgress={inProgress}
          setInProgress={setInProgress}
        />
        {!hasEngine && (
          <Text size="xs" c="dimmed">
            {t("Review.NoEngineConfigured")}
          </Text>
        )}
        {result && (
          <>
            <ReviewCards result={result} />
            {current && <CurrentMoveLine move={current} />}
            <ReviewCounts result={result} />
          </>
        )}
      </Stack>
    </Paper>
  );
}

function ReviewBoard({ tabId, store, result }: { tabId: string; store: TreeStore; result: ReviewResult | null }) {
  const position = useStore(store, (s) => s.position);
  const showBestMove = useAtomValue(showBestMoveArrowAtom);
  const showMultiple = useAtomValue(showMultipleBestMoveArrowsAtom);
  const active = useAtomValue(activeTabAtom) === tabId;
  useNotationBindings(active, true);
  const arrows = useMemo(
    () => reviewArrows(reviewMoveAt(result, position), { showBestMove, showMultiple }),
    [result, position, showBestMove, showMultiple],
  );
  const classifications = useMemo(() => classificationsByHalfMove(result), [result]);
  return (
    <BoardPanel
      tabId={tabId}
      store={store}
      viewOnly
      disableVariations
      movable="none"
      classifications={classifications}
      engineArrows={arrows}
    />
  );
}

export function ReviewGameView({
  tabId,
  game,
  back,
}: {
  tabId: string;
  game: NormalizedGame | null;
  back: () => void;
}) {
  const { t } = useTranslation();
  const [store, setStore] = useState<TreeStore | null>(null);
  const [result, setResult] = useState<ReviewResult | null>(null);

  useEffect(() => {
    let current = true;
    setStore(null);
    setResult(null);
    if (!game) return;
    void parsePgn(reviewGamePgn(game)).then((tree) => {
      if (!current) return;
      // Not kept: the game lives in its database, and this view only reads it.
      setStore(createTreeStore(undefined, tree));
      if (hasScores(tree.root)) setResult(reviewFromScores(tree.root, tree.headers.variant === "Chess960"));
    });
    return () => {
      current = false;
    };
  }, [game]);

  if (!game)
    return (
      <Text c="dimmed" ta="center" py="xl">
        {t("Review.SelectGameToReview")}
      </Text>
    );
  return (
    <Stack data-testid="review-analysis">
      {store && (
        <TreeStoreContext.Provider value={store}>
          <Grid gutter="md">
            <Grid.Col span={{ base: 12, md: 7 }}>
              <ReviewBoard tabId={tabId} store={store} result={result} />
            </Grid.Col>
            <Grid.Col span={{ base: 12, md: 5 }}>
              <Stack gap="sm">
                <GameFacts game={game} />
                <StandaloneReview tabId={tabId} store={store} result={result} setResult={setResult} />
                <Paper withBorder h={260} style={{ display: "flex", flexDirection: "column" }}>
                  <Box style={{ flex: 1, minHeight: 0 }}>
                    <GameNotation readOnly blurAtom={moveListBlurFamily(tabId)} />
                  </Box>
                  <MoveControls />
                </Paper>
              </Stack>
            </Grid.Col>
          </Grid>
        </TreeStoreContext.Provider>
      )}
      <Group>
        <Button variant="default" onClick={back}>
          {t("Review.BackToResults")}
        </Button>
      </Group>
    </Stack>
  );
}

// The compact view of the live page: the best move of the compact engine for one position,
// a mini board with its lines, and retakes of the window crop, by hand or on a timer.
import { ActionIcon, Alert, Badge, Box, Button, Group, NumberInput, Stack, Text, Tooltip } from "@mantine/core";
import {
  IconArrowsRight,
  IconLayoutGrid,
  IconChevronLeft,
  IconChevronRight,
  IconChevronsLeft,
  IconChevronsRight,
  IconX,
} from "@tabler/icons-react";
import { useNavigate } from "@tanstack/react-router";
import type { SquareName } from "chessops/types";
import { useAtom, useAtomValue, useStore } from "jotai";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { type BestMoves, commands } from "../../bindings";
import { formatScore } from "../../chess/evaluation";
import type { Score } from "../../chess/evaluation";
import {
  autoRefreshAtom,
  COMPACT_WIDTH,
  compactConfidenceAtom,
  compactEngineOf,
  compactEpochAtom,
  compactFenAtom,
  compactFlagAtom,
  compactHeight,
  compactOrientationAtom,
  compactSessionAtom,
  compactSourceAtom,
  exitCompactMode,
  linkedTabAtom,
  liveErrorAtom,
  openAnalysisTab,
} from "../../state/compact";
import { engineCommandOrder, onBestMoves, START_DELAY_MS } from "../../state/engines";
import {
  completeFen,
  countRefresh,
  detectedOrientation,
  elapsedText,
  intervalFromSeconds,
  LOW_CONFIDENCE,
} from "../../state/live";
import {
  compactLinesCountAtom,
  compactRefreshIntervalAtom,
  compactShowBestMoveArrowsAtom,
  compactShowMiniBoardAtom,
  enginesAtom,
  newTabId,
  tabsAtom,
} from "../../state/settings";
import { openInEditingModeAtom } from "../../state/tabs";
import { logError, logInfo } from "../../utils/log";
import { setWindowSize, startDragging } from "../../utils/shell";
import { CompactMiniBoard, emptyHistory, type MiniBoardHistory, replayHistory, withMove } from "./CompactMiniBoard";

const STUCK_MS = 3000;
const DOUBLE_PRESS_MS = 500;
const TICK_MS = 250;
const LINE_COLOURS = ["green", "red", "yellow", "blue"];
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const scoreText = (line: BestMoves) => formatScore(line.score as Score);

/** The options of the compact search: the engine's own, its line count in place of MultiPV. */
function compactOptions(settings: readonly { name: string; value: unknown }[], lines: number) {
  return [
    ...settings
      .filter((s) => s.name.toLowerCase() !== "multipv")
      .map((s) => ({ name: s.name, value: s.value === null || s.value === undefined ? "" : String(s.value) })),
    { name: "MultiPV", value: String(lines) },
  ];
}

/** Runs the compact engine on the position while compact mode is on; lines go to `onLines`. */
function useCompactEngine(
  fen: string | null,
  session: string | null,
  lineCount: number,
  setError: (e: string) => void,
) {
  const on = useAtomValue(compactFlagAtom);
  const records = useAtomValue(enginesAtom);
  const engine = useMemo(() => compactEngineOf(records), [records]);
  const [lines, setLines] = useState<BestMoves[]>([]);
  const optionsKey = JSON.stringify(engine ? [engine.name, engine.path, engine.go, engine.settings] : null);

  useEffect(() => setLines([]), [fen, session]);
  const [order] = useState(engineCommandOrder);
  useEffect(() => () => order.end(), [order]);
  useEffect(() => {
    if (!on || !engine || !fen || !session) return;
    const unlisten = onBestMoves((payload) => {
      if (payload.tab === session) setLines(payload.bestLines);
    });
    // As on the board: the search starts once what it depends on has settled, so that the
    // several changes of entering compact mode send one search, and one stop when it ends.
    const timer = setTimeout(() => {
      const options = { fen, moves: [], extraOptions: compactOptions(engine.settings, lineCount) };
      logInfo(`[live-analysis] searching ${fen} with ${engine.name} (session ${session}, ${lineCount} lines)`);
      order
        .search(() => commands.getBestMoves(engine.name, engine.path, session, engine.go ?? { t: "Infinite" }, options))
        .then((answer) => {
          if (answer?.status === "error") {
            logError(`[live-analysis] search failed: ${answer.error}`);
            setError(answer.error);
          }
        })
        .catch((e) => {
          logError(`[live-analysis] search failed: ${message(e)}`);
          setError(message(e));
        });
    }, START_DELAY_MS);
    return () => {
      clearTimeout(timer);
      unlisten();
      order.stop(() => {
        logInfo(`[live-analysis] stopping session ${session}`);
        return commands
          .stopEngine(engine.path, session)
          .catch((e) => logError(`[live-analysis] stop failed: ${message(e)}`));
      });
    };
    // The options key stands for the engine's record.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [on, optionsKey, fen, session, lineCount]);
  return { engine, lines, setLines };
}

/** Milliseconds since `fen` was set, ticking while compact mode shows it. */
function useElapsed(fen: string | null, session: string | null) {
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    const start = Date.now();
    setElapsed(0);
    const timer = setInterval(() => setElapsed(Date.now() - start), TICK_MS);
    return () => clearInterval(timer);
  }, [fen, session]);
  return elapsed;
}

export function CompactView() {
  const store = useStore();
  const navigate = useNavigate();
  const [fen, setFen] = useAtom(compactFenAtom);
  const [orientation, setOrientation] = useAtom(compactOrientationAtom);
  const [confidence, setConfidence] = useAtom(compactConfidenceAtom);
  const [session, setSession] = useAtom(compactSessionAtom);
  const source = useAtomValue(compactSourceAtom);
  const epoch = useAtomValue(compactEpochAtom);
  const [autoRefresh, setAutoRefresh] = useAtom(autoRefreshAtom);
  const [error, setErrorText] = useAtom(liveErrorAtom);
  const [showBoard, setShowBoard] = useAtom(compactShowMiniBoardAtom);
  const [showArrows, setShowArrows] = useAtom(compactShowBestMoveArrowsAtom);
  const [lineCount, setLineCount] = useAtom(compactLinesCountAtom);
  const [interval, setIntervalMs] = useAtom(compactRefreshIntervalAtom);
  const [detecting, setDetecting] = useState(false);
  const [history, setHistory] = useState<MiniBoardHistory>(emptyHistory);
  const [lastRefresh, setLastRefresh] = useState<number | null>(null);
  const [now, setNow] = useState(Date.now());
  const setError = useCallback((text: string) => setErrorText(text), [setErrorText]);
  const { engine, lines, setLines } = useCompactEngine(fen, session, lineCount, setError);
  const elapsed = useElapsed(fen, session);

  // A position set from outside starts the history anew.
  useEffect(() => setHistory(emptyHistory), [epoch]);

  const exit = async () => {
    await exitCompactMode(store);
    void navigate({ to: "/" });
  };

  const retake = async () => {
    if (!source || !engine || !session) return;
    setDetecting(true);
    setErrorText(null);
    setLines([]);
    await commands.killEngine(engine.path, session).catch(() => {});
    try {
      const answer = await commands.detectScreenshotPosition(source);
      if (answer.status === "error") setErrorText(answer.error);
      else {
        const auto = detectedOrientation(answer.data);
        setFen(completeFen(answer.data.fen, auto.orientation));
        setOrientation(auto.orientation);
        setConfidence(answer.data.confidence);
        setSession(newTabId(store.get(tabsAtom)));
        store.set(compactEpochAtom, (n) => n + 1);
      }
    } catch (e) {
      setErrorText(message(e));
    } finally {
      setDetecting(false);
    }
  };

  const edit = async () => {
    if (!fen) return;
    const kept = source;
    const id = await openAnalysisTab("Live analysis (edit)", fen, orientation, store);
    store.set(linkedTabAtom, id);
    store.set(openInEditingModeAtom, id);
    await exitCompactMode(store);
    store.set(compactSourceAtom, kept);
    void navigate({ to: "/" });
  };

  // "a" twice in quick succession turns auto-refresh on or off.
  useEffect(() => {
    let last = 0;
    const press = (e: KeyboardEvent) => {
      if (e.key !== "a" || e.ctrlKey || e.metaKey || e.altKey) return;
      const target = e.target as HTMLElement | null;
      if (target && (target.tagName === "INPUT" || target.isContentEditable)) return;
      const t = Date.now();
      if (t - last <= DOUBLE_PRESS_MS) {
        last = 0;
        setAutoRefresh((on) => !on);
      } else last = t;
    };
    window.addEventListener("keydown", press);
    return () => window.removeEventListener("keydown", press);
  }, [setAutoRefresh]);

  // The refresh timer: one refresh at a time; an answer for an older refresh is dropped.
  const refresh = useRef({ sequence: 0, running: false, failures: 0 });
  const latestFen = useRef(fen);
  latestFen.current = fen;
  useEffect(() => {
    if (!autoRefresh || !source) return;
    const state = refresh.current;
    state.failures = 0;
    const settle = (ok: boolean) => {
      setLastRefresh(Date.now());
      const counted = countRefresh(state.failures, ok);
      state.failures = counted.failures;
      if (counted.stop) {
        setAutoRefresh(false);
        setErrorText(
          "Auto-refresh stopped after three consecutive detection failures. The captured window may have closed.",
        );
      }
    };
    const tick = async () => {
      if (state.running) return settle(true);
      const mine = ++state.sequence;
      state.running = true;
      try {
        const answer = await commands.detectScreenshotPosition(source);
        if (mine !== state.sequence) return settle(true);
        if (answer.status === "error") {
          logError(`[live-analysis] silent auto-refresh failed: ${answer.error}`);
          return settle(false);
        }
        const auto = detectedOrientation(answer.data);
        const next = completeFen(answer.data.fen, auto.orientation);
        if (next !== latestFen.current) {
          logInfo(`[live-analysis] auto-refresh found ${next}`);
          setFen(next);
          setOrientation(auto.orientation);
          setConfidence(answer.data.confidence);
          store.set(compactEpochAtom, (n) => n + 1);
        }
        settle(true);
      } catch (e) {
        if (mine !== state.sequence) return settle(true);
        logError(`[live-analysis] silent auto-refresh failed: ${message(e)}`);
        settle(false);
      } finally {
        if (mine === state.sequence) state.running = false;
      }
    };
    const timer = setInterval(() => void tick(), interval);
    logInfo(`[live-analysis] auto-refresh on every ${interval} ms`);
    return () => {
      clearInterval(timer);
      // Answers still on their way belong to a stopped timer.
      state.sequence += 1;
      state.running = false;
      logInfo("[live-analysis] auto-refresh off");
    };
  }, [autoRefresh, source, interval, setAutoRefresh, setErrorText, setFen, setOrientation, setConfidence, store]);

  useEffect(() => {
    if (!autoRefresh) return;
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, [autoRefresh]);

  const move = useCallback(
    (uci: string) => {
      if (!fen) return;
      const next = withMove(history, fen, uci);
      const played = replayHistory(next, next.cursor);
      if (!played) return;
      setHistory(next);
      setFen(played);
    },
    [fen, history, setFen],
  );
  const goTo = (cursor: number) => {
    const played = replayHistory(history, cursor);
    if (!played) return;
    setHistory({ ...history, cursor });
    setFen(played);
  };
  const lastMove = useMemo((): [SquareName, SquareName] | null => {
    const uci = history.history[history.cursor - 1];
    return history.cursor > 0 && uci ? [uci.slice(0, 2) as SquareName, uci.slice(2, 4) as SquareName] : null;
  }, [history]);

  const toggleBoard = () => {
    const next = !showBoard;
    setShowBoard(next);
    setWindowSize(COMPACT_WIDTH, compactHeight(next)).catch(() => {});
  };

  const best = lines[0];
  const stuck = engine && !error && lines.length === 0 && !detecting && elapsed > STUCK_MS;
  return (
    <Stack h="100vh" gap={6} p={8} style={{ userSelect: "none", overflow: "hidden" }} data-testid="compact-view">
      <Group
        justify="space-between"
        onMouseDown={(e) => {
          if ((e.target as HTMLElement).closest("button")) return;
          startDragging().catch(() => {});
        }}
        style={{ cursor: "move" }}
      >
        <Text fw={700}>Live analysis</Text>
        <ActionIcon variant="subtle" aria-label="Exit compact mode and return to menu" onClick={() => void exit()}>
          <IconX size={16} />
        </ActionIcon>
      </Group>
      <Group gap={4}>
        <Tooltip label={showBoard ? "Hide miniboard" : "Show miniboard"}>
          <ActionIcon
            variant={showBoard ? "filled" : "default"}
            aria-label={showBoard ? "Hide miniboard" : "Show miniboard"}
            onClick={toggleBoard}
          >
            <IconLayoutGrid size={16} />
          </ActionIcon>
        </Tooltip>
        {showBoard && (
          <Tooltip label={showArrows ? "Hide best-move arrows" : "Show best-move arrows"}>
            <ActionIcon
              variant={showArrows ? "filled" : "default"}
              aria-label={showArrows ? "Hide best-move arrows" : "Show best-move arrows"}
              onClick={() => setShowArrows(!showArrows)}
            >
              <IconArrowsRight size={16} />
            </ActionIcon>
          </Tooltip>
        )}
        <NumberInput
          size="xs"
          w={64}
          min={1}
          max={5}
          aria-label="Number of best lines"
          value={lineCount}
          onChange={(v) => typeof v === "number" && setLineCount(v)}
        />
        {autoRefresh && (
          <>
            <NumberInput
              size="xs"
              w={80}
              min={1}
              max={30}
              step={0.5}
              decimalScale={1}
              suffix="s"
              aria-label="Auto-refresh interval in seconds"
              value={interval / 1000}
              onChange={(v) => typeof v === "number" && setIntervalMs(intervalFromSeconds(v))}
            />
            <Text size="xs" c="dimmed" data-testid="last-refresh">
              {lastRefresh === null ? "" : `${elapsedText(now - lastRefresh)} ago`}
            </Text>
          </>
        )}
      </Group>
      {showBoard && fen && (
        <>
          <CompactMiniBoard
            fen={fen}
            orientation={orientation}
            lines={lines}
            lineCount={lineCount}
            arrows={showArrows}
            onMove={move}
            lastMove={lastMove}
          />
          <Group gap={4} justify="center">
            <ActionIcon
              variant="default"
              aria-label="Go to start"
              disabled={history.cursor === 0}
              onClick={() => goTo(0)}
            >
              <IconChevronsLeft size={16} />
            </ActionIcon>
            <ActionIcon
              variant="default"
              aria-label="Previous move"
              disabled={history.cursor === 0}
              onClick={() => goTo(history.cursor - 1)}
            >
              <IconChevronLeft size={16} />
            </ActionIcon>
            <ActionIcon
              variant="default"
              aria-label="Next move"
              disabled={history.cursor >= history.history.length}
              onClick={() => goTo(history.cursor + 1)}
            >
              <IconChevronRight size={16} />
            </ActionIcon>
            <ActionIcon
              variant="default"
              aria-label="Go to end"
              disabled={history.cursor >= history.history.length}
              onClick={() => goTo(history.history.length)}
            >
              <IconChevronsRight size={16} />
            </ActionIcon>
          </Group>
        </>
      )}
      {!engine && (
        <Alert color="yellow" p={6}>
          No engine loaded. Exit compact mode and load one from the Engines page.
        </Alert>
      )}
      {error && (
        <Alert color="red" p={6} data-testid="live-error">
          {error}
        </Alert>
      )}
      {confidence < LOW_CONFIDENCE && (
        <Alert color="yellow" p={6}>
          {`Low confidence (${Math.round(confidence * 100)}%). Verify the position in the full view.`}
        </Alert>
      )}
      {stuck && (
        <Alert color="orange" p={6}>
          {`${engine.name || "Engine"} produced no output after ${Math.floor(elapsed / 1000)}s. The engine may have failed to start. Open the full view to see diagnostics, or exit compact mode and reload the engine from the Engines page.`}
        </Alert>
      )}
      <Box p={6} style={{ border: "1px solid var(--mantine-color-default-border)", borderRadius: 4 }}>
        <Group justify="space-between">
          <Text size="xs" c="dimmed">
            Best move
          </Text>
          {best && <Badge variant="light">{`${scoreText(best)} · d${best.depth}`}</Badge>}
        </Group>
        <Text fz={28} fw={700} data-testid="compact-best-move">
          {best?.sanMoves[0] ?? "-"}
        </Text>
        {!best && (
          <Text size="xs" c="dimmed">
            {detecting ? "Detecting..." : `Analysing... ${elapsedText(elapsed)}`}
          </Text>
        )}
        {best && best.sanMoves.slice(0, 6).length > 1 && (
          <Text size="xs" c="dimmed">
            {best.sanMoves.slice(1, 6).join(" ")}
          </Text>
        )}
      </Box>
      {lines.slice(1, lineCount).map((line, i) => (
        <Group key={i} gap={6} wrap="nowrap" data-testid="compact-line">
          <Box w={8} h={8} style={{ borderRadius: 4, background: `var(--mantine-color-${LINE_COLOURS[i]}-6)` }} />
          <Text size="xs" ff="monospace" style={{ flex: 1 }} truncate>
            {line.sanMoves.slice(0, 4).join(" ") || "-"}
          </Text>
          <Text size="xs">{scoreText(line)}</Text>
        </Group>
      ))}
      <Group justify="space-between" mt="auto">
        <Text size="xs" c="dimmed">
          {`Analysed for ${elapsedText(elapsed)}`}
          {best && best.nps > 0 ? ` · ${Math.round(best.nps / 1000)}kN/s` : ""}
        </Text>
        <Group gap={4}>
          <Button size="compact-xs" disabled={detecting || !source} onClick={() => void retake()}>
            Retake
          </Button>
          <Button size="compact-xs" variant="default" disabled={!fen} onClick={() => void edit()}>
            Edit
          </Button>
          <Button size="compact-xs" variant="default" onClick={() => void exit()}>
            Menu
          </Button>
        </Group>
      </Group>
    </Stack>
  );
}

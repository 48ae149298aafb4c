// The line taken from a local engine's best line at a chosen depth. The engine runs under a
// core tab of its own and is ended once its final answer, or an error, has come, and when the
// step goes away while it searches.
import { Alert, Box, Button, Group, Progress, Select, Slider, Stack, Text } from "@mantine/core";
import { useAtomValue } from "jotai";
import { useEffect, useMemo, useRef, useState } from "react";
import type { BestMoves } from "../../bindings";
import { commands } from "../../bindings";
import { enginesAtom } from "../../state/settings";
import { engineOf, onBestMoves } from "../../state/engines";
import { MIN_LINE_MOVES, sanLine, scoreText } from "./builder";
import { LineText, StillBoard } from "./PuzzleBoards";

const MAX_LINE = 10;

type Result = { uci: string[]; san: string[]; depth: number; score: string };
type Run = { path: string; tab: string; unlisten: () => void };

export function EngineStep({
  tabId,
  fen,
  onBack,
  onManual,
  onAccept,
}: {
  tabId: string;
  fen: string;
  onBack: () => void;
  onManual: () => void;
  onAccept: (line: string[]) => void;
}) {
  const records = useAtomValue(enginesAtom);
  const engines = useMemo(
    () => records.map(engineOf).filter((e) => e.kind === "local" && e.loaded && e.path !== ""),
    [records],
  );
  const [chosen, setChosen] = useState<string | null>(engines[0]?.name ?? null);
  const [depth, setDepth] = useState(20);
  const [progress, setProgress] = useState(0);
  const [result, setResult] = useState<Result | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = useRef<Run | null>(null);
  const [running, setRunning] = useState(false);

  /** Ends the run: no more events, and the engine is ended. */
  const finish = () => {
    const current = run.current;
    run.current = null;
    setRunning(false);
    if (!current) return;
    current.unlisten();
    void commands.killEngine(current.path, current.tab).catch(() => {});
  };
  const finishRef = useRef(finish);
  finishRef.current = finish;
  useEffect(() => () => finishRef.current(), []);

  const analyse = async () => {
    setError(null);
    setResult(null);
    setProgress(0);
    const engine = engines.find((e) => e.name === chosen);
    if (!engine) {
      setError("Selected engine not found or not a local engine");
      return;
    }
    finish();
    const tab = `puzzle-builder-${Date.now()}`;
    const searched = depth;
    const take = (line: BestMoves | undefined) => {
      if (!line) {
        setError("No analysis results found");
        return;
      }
      const uci = line.uciMoves.slice(0, MAX_LINE);
      setResult({ uci, san: sanLine(fen, uci), depth: line.depth, score: scoreText(line.score.value) });
    };
    const unlisten = onBestMoves((payload) => {
      if (payload.tab !== tab || run.current?.tab !== tab) return;
      setProgress(payload.progress);
      if (payload.progress < 100) return;
      take(payload.bestLines[0]);
      finish();
    });
    run.current = { path: engine.path, tab, unlisten };
    setRunning(true);
    try {
      const answer = await commands.getBestMoves(
        fen,
        engine.path,
        tab,
        { t: "Depth", c: searched },
        {
          fen,
          moves: [],
          extraOptions: [],
        },
      );
      if (answer.status === "error" && run.current?.tab === tab) {
        setError(answer.error);
        finish();
      }
    } catch (e) {
      if (run.current?.tab === tab) {
        setError(e instanceof Error && e.message ? e.message : "Analysis failed");
        finish();
      }
    }
  };

  if (engines.length === 0)
    return (
      <Stack maw={600}>
        <Alert color="red">
          No chess engines are loaded. Please configure an engine in Settings to use this feature.
        </Alert>
        <Group>
          <Button variant="default" onClick={onBack}>
            Back
          </Button>
          <Button onClick={onManual}>Use Manual Input Instead</Button>
        </Group>
      </Stack>
    );

  const short = result !== null && result.uci.length < MIN_LINE_MOVES;
  return (
    <Group align="flex-start" wrap="wrap" gap="lg">
      <StillBoard tabId={tabId} fen={fen} arrow={result?.uci[0]} />
      <Stack style={{ flex: "1 1 300px" }} maw={480} data-testid="builder-engine">
        <Select
          label="Engine"
          data={engines.map((e) => e.name)}
          value={chosen}
          onChange={setChosen}
          allowDeselect={false}
        />
        <Box>
          <Text size="sm">Analysis depth: {depth}</Text>
          <Slider
            min={10}
            max={30}
            step={1}
            value={depth}
            onChange={setDepth}
            marks={[{ value: 10 }, { value: 20 }, { value: 30 }].map((m) => ({ ...m, label: String(m.value) }))}
            mb="md"
            thumbLabel="Analysis depth"
          />
        </Box>
        <Button onClick={() => void analyse()} disabled={running || !chosen}>
          {running ? "Analysing..." : "Analyse Position"}
        </Button>
        {running && (
          <Box>
            <Progress value={progress} animated />
            <Text size="xs" c="dimmed" data-testid="builder-depth">
              Depth {Math.round((progress / 100) * depth)} / {depth}
            </Text>
          </Box>
        )}
        {error && (
          <Alert color="red" data-testid="builder-error">
            {error}
          </Alert>
        )}
        {result && (
          <Stack gap="xs" data-testid="builder-result">
            <Text fw={600}>Best Line</Text>
            <Text size="sm">
              Score: {result.score} | Depth: {result.depth}
            </Text>
            <LineText fen={fen} sans={result.san} colour="green" />
            {short ? (
              <Alert color="yellow">
                The engine&apos;s line has a single move: a puzzle needs the opponent&apos;s move and an answer to find.
                Enter the line by hand instead.
              </Alert>
            ) : (
              <Alert color="green">
                The first move ({result.san[0]}) is played for the opponent; the solver must find the next one (
                {result.san[1]}). The remaining moves are the expected continuation.
              </Alert>
            )}
          </Stack>
        )}
        <Group justify="space-between">
          <Group gap="xs">
            <Button variant="default" onClick={onBack}>
              Back
            </Button>
            <Button variant="default" onClick={onManual}>
              Switch to Manual
            </Button>
          </Group>
          <Button disabled={!result || short} onClick={() => result && onAccept(result.uci)}>
            Accept Solution
          </Button>
        </Group>
      </Stack>
    </Group>
  );
}

// The live page: a position read from another window on the desktop, checked by the user and
// opened in an analysis tab or in compact mode, whose view replaces this one while it is on.
import { Alert, Badge, Button, Group, Loader, Paper, ScrollArea, Stack, Text, Title } from "@mantine/core";
import { useNavigate } from "@tanstack/react-router";
import { useAtom, useAtomValue, useStore } from "jotai";
import { useEffect, useRef, useState } from "react";
import { commands, type DetectionResult, type WindowCropRegion } from "../bindings";
import type { Color } from "../chess/tree";
import { PositionSetupEditor } from "../components/editor/PositionSetupEditor";
import { CompactView } from "../components/live/CompactView";
import { OrientationConfirm } from "../components/live/OrientationConfirm";
import { WindowPicker } from "../components/live/WindowPicker";
import {
  compactFlagAtom,
  enterCompactMode,
  liveErrorAtom,
  openAnalysisTab,
  pendingCompactAtom,
  takePendingCompact,
} from "../state/compact";
import { completeFen, detectedOrientation, LOW_CONFIDENCE, withTurn } from "../state/live";
import { enginesAtom, quickLiveAnalysisAtom, quickLiveAnalysisFallbackAtom } from "../state/settings";

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

function Actions({ lines }: { lines: readonly string[] }) {
  return (
    <>
      {lines.map((line, i) => (
        <Text key={i} size="sm">
          {`• ${line}`}
        </Text>
      ))}
    </>
  );
}

function FullView() {
  const store = useStore();
  const navigate = useNavigate();
  const quick = useAtomValue(quickLiveAnalysisAtom);
  const fallback = useAtomValue(quickLiveAnalysisFallbackAtom);
  const [error, setError] = useAtom(liveErrorAtom);
  const [target, setTarget] = useState<WindowCropRegion | null>(null);
  const [detecting, setDetecting] = useState(false);
  const [detection, setDetection] = useState<DetectionResult | null>(null);
  const [fen, setFen] = useState<string | null>(null);
  const [orientation, setOrientation] = useState<Color>("white");
  const [confirmed, setConfirmed] = useState(false);
  const [override, setOverride] = useState<Color | null>(null);
  const sequence = useRef(0);
  useEffect(() => () => void (sequence.current += 1), []);

  // As the position setup judges it: valid and without warnings.
  const [setupUsable, setSetupUsable] = useState(false);
  const usable = fen !== null && setupUsable;
  const clear = () => {
    sequence.current += 1;
    setSetupUsable(false);
    setDetection(null);
    setFen(null);
    setError(null);
    setConfirmed(false);
    setOverride(null);
    setDetecting(false);
  };

  const detect = async (source: WindowCropRegion, chosen: Color | null) => {
    const mine = ++sequence.current;
    setDetecting(true);
    setError(null);
    try {
      const answer = await commands.detectScreenshotPosition(source);
      if (mine !== sequence.current) return;
      if (answer.status === "error") {
        setError(answer.error);
        return;
      }
      const found = answer.data;
      const auto = detectedOrientation(found);
      const side = chosen ?? auto.orientation;
      const ok = (chosen !== null || auto.confirmed) && !found.needs_user_confirmation;
      const completed = completeFen(found.fen, side);
      setDetection(found);
      setOrientation(side);
      setConfirmed(ok);
      setFen(completed);
      const ambiguous = found.orientation_source === "ambiguous" && fallback;
      if (quick && !found.needs_user_confirmation && !ambiguous)
        await enterCompactMode(source, completed, found.confidence, side, store);
    } catch (e) {
      if (mine === sequence.current) setError(e instanceof Error ? e.message : String(e));
    } finally {
      if (mine === sequence.current) setDetecting(false);
    }
  };

  const changeOrientation = (next: Color) => {
    setOrientation(next);
    setFen((f) => (f === null ? f : withTurn(f, next)));
    if (detection) setOverride(next !== detectedOrientation(detection).orientation ? next : null);
  };

  const analyse = async () => {
    if (!fen || !target) return;
    if (quick) {
      await enterCompactMode(target, fen, detection?.confidence ?? 1, orientation, store);
      return;
    }
    await openAnalysisTab("Live analysis", fen, orientation, store);
    void navigate({ to: "/" });
  };

  return (
    <ScrollArea h="100vh" data-page="Live">
      <Stack p="md" gap="md" maw={900}>
        <Group justify="space-between">
          <Title order={2}>Live Analysis</Title>
          <Button variant="default" onClick={() => void navigate({ to: "/" })}>
            Back to menu
          </Button>
        </Group>
        {!target ? (
          <>
            <Text c="dimmed">
              Pick a window and drag a crop around the chess board. The board&apos;s orientation is detected
              automatically from the rank labels (with a fallback based on the pieces). You can adjust the position and
              orientation before analysing.
            </Text>
            <WindowPicker
              onSelect={(crop) => {
                clear();
                setTarget(crop);
                void detect(crop, null);
              }}
            />
          </>
        ) : (
          <Paper withBorder p="sm">
            <Group justify="space-between">
              <Group gap="xs">
                <Text fw={600}>Current target</Text>
                <Badge variant="light">{`window #${target.windowId} · ${target.width}×${target.height}`}</Badge>
              </Group>
              <Group gap="xs">
                <Button size="xs" disabled={detecting} onClick={() => void detect(target, override)}>
                  {detecting ? "Detecting..." : "Retake screenshot"}
                </Button>
                <Button
                  size="xs"
                  variant="default"
                  onClick={() => {
                    clear();
                    setTarget(null);
                  }}
                >
                  Change window
                </Button>
              </Group>
            </Group>
          </Paper>
        )}
        {error && (
          <Alert color="red" data-testid="live-error">
            {error}
          </Alert>
        )}
        {target && detecting && !detection && <Loader />}
        {detection && fen !== null && (
          <Stack gap="sm" data-testid="live-detection">
            {detection.needs_user_confirmation ? (
              <Alert color="orange" title="Couldn't verify the detected position">
                <Text size="sm">
                  The detector produced a position that isn&apos;t a legal chess setup. Please review the board below or
                  retake the screenshot before analysing.
                </Text>
                <Actions lines={detection.repair_actions} />
              </Alert>
            ) : (
              detection.repair_actions.length > 0 && (
                <Alert color="blue">
                  <Text size="sm">
                    {`Auto-corrected ${detection.repair_actions.length} detection${plural(detection.repair_actions.length, " issue", " issues")}. Review the board below before analysing.`}
                  </Text>
                  <Actions lines={detection.repair_actions} />
                </Alert>
              )
            )}
            {detection.confidence < LOW_CONFIDENCE && (
              <Alert color="yellow">
                {`Low confidence detection (${Math.round(detection.confidence * 100)}%). Double-check the board and fix any wrong pieces before analysing.`}
              </Alert>
            )}
            <Group gap="md">
              <Text fw={600}>Detected position</Text>
              <Text size="sm">{`Confidence: ${Math.round(detection.confidence * 100)}%`}</Text>
              <Text size="sm">{`${Math.round(detection.pipeline_ms)}ms`}</Text>
              <Text size="sm">{`W: ${detection.piece_counts.white} · B:${detection.piece_counts.black}`}</Text>
            </Group>
            <OrientationConfirm
              detection={detection}
              orientation={orientation}
              onChange={changeOrientation}
              confirmed={confirmed}
              onConfirmed={setConfirmed}
            />
            <Text size="xs" c="dimmed">
              The side at the bottom of the board is treated as the player to move. If that&apos;s wrong for this
              position, edit the FEN in the board setup below before analysing.
            </Text>
            <PositionSetupEditor
              key={orientation}
              fen={fen}
              onFenChange={setFen}
              onUsableChange={setSetupUsable}
              orientation={orientation}
            />
            <Group>
              <Button
                variant="light"
                disabled={!usable || !confirmed}
                onClick={() => void enterCompactMode(target, fen, detection.confidence, orientation, store)}
              >
                Open miniboard
              </Button>
              <Button disabled={!usable || !confirmed} onClick={() => void analyse()}>
                Analyse
              </Button>
            </Group>
          </Stack>
        )}
      </Stack>
    </ScrollArea>
  );
}

export function LivePage() {
  const store = useStore();
  const compact = useAtomValue(compactFlagAtom);
  const pending = useAtomValue(pendingCompactAtom);
  // Read here so that the engine records are loaded for compact mode and the analysis tab.
  useAtomValue(enginesAtom);
  useEffect(() => {
    if (!store.get(compactFlagAtom)) store.set(liveErrorAtom, null);
  }, [store]);
  useEffect(() => {
    if (pending) void takePendingCompact(store);
  }, [pending, store]);
  return compact ? <CompactView /> : <FullView />;
}

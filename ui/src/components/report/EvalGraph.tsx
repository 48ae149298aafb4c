// The evaluation graph of the main line: White's advantage (or the WDL shares) per move, a
// line at the current move, and a click on a point goes to that move.
import "@mantine/charts/styles.css";
import { AreaChart } from "@mantine/charts";
import { Alert, Box, LoadingOverlay, Paper, SegmentedControl, Stack, Text } from "@mantine/core";
import { useAtom } from "jotai";
import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import { AnnotationSymbols } from "../../chess/annotations";
import { formatScore } from "../../chess/evaluation";
import { useTreeStore } from "../../state/gameStore";
import { graphModeAtom } from "../../state/report";
import { type GraphMode, type GraphPoint, graphPoints, hasWdl, splitOffset } from "./graph";

type Datum = GraphPoint & { index: number; whitePct: number | null; drawPct: number | null; blackPct: number | null };

function PointTooltip({ point, mode }: { point: Datum; mode: GraphMode }) {
  const { t } = useTranslation();
  const first = point.annotations[0];
  const color = first ? `var(--mantine-color-${AnnotationSymbols[first].color}-6)` : undefined;
  let detail: string[];
  if (!point.score)
    detail = [
      t(
        point.ending === "checkmate"
          ? "Common.Checkmate"
          : point.ending === "stalemate"
            ? "Common.Stalemate"
            : "Board.Analysis.NotAnalysed",
      ),
    ];
  else if (mode === "CP") detail = [`${t("Board.Analysis.Advantage")}: ${formatScore(point.score)}`];
  else detail = [`White: ${point.whitePct ?? 0}%`, `Draw: ${point.drawPct ?? 0}%`, `Black: ${point.blackPct ?? 0}%`];
  return (
    <Paper withBorder shadow="sm" px="xs" py={4} data-testid="graph-tooltip">
      <Text size="sm" fw={700} style={{ color }}>
        {point.label}
      </Text>
      {detail.map((line) => (
        <Text key={line} size="xs">
          {line}
        </Text>
      ))}
    </Paper>
  );
}

export function EvalGraph({ inProgress }: { inProgress: boolean }) {
  const { t } = useTranslation();
  const root = useTreeStore((s) => s.root);
  const position = useTreeStore((s) => s.position);
  const goToMove = useTreeStore((s) => s.goToMove);
  const [mode, setMode] = useAtom(graphModeAtom);

  const points = useMemo(() => graphPoints(root), [root]);
  const data: Datum[] = useMemo(
    () =>
      points.map((p, index) => ({
        ...p,
        index,
        whitePct: p.white === null ? null : p.white / 10,
        drawPct: p.draw === null ? null : p.draw / 10,
        blackPct: p.black === null ? null : p.black / 10,
      })),
    [points],
  );
  const onMainline = position.length > 0 && position.every((i) => i === 0);
  const current = onMainline ? data[position.length - 1] : undefined;
  const goTo = (state: { activeTooltipIndex?: number } | null) => {
    const point = state?.activeTooltipIndex === undefined ? undefined : data[state.activeTooltipIndex];
    if (point) goToMove(point.path);
  };
  const common = {
    h: 150,
    data,
    dataKey: "label",
    withXAxis: false,
    withYAxis: false,
    withDots: false,
    gridAxis: "none" as const,
    curveType: "linear" as const,
    connectNulls: false,
    strokeWidth: 1,
    referenceLines: current ? [{ x: current.label, color: "red.6" }] : [],
    areaChartProps: { onClick: goTo, style: { cursor: "pointer" } },
    tooltipAnimationDuration: 0,
    tooltipProps: {
      content: ({ payload }: { payload?: { payload?: Datum }[] }) => {
        const point = payload?.[0]?.payload;
        return point ? <PointTooltip point={point} mode={mode} /> : null;
      },
    },
  };

  return (
    <Stack gap={4} data-testid="eval-graph" data-mode={mode}>
      <SegmentedControl
        size="xs"
        data={["CP", "WDL"]}
        value={mode}
        onChange={(v) => setMode(v as GraphMode)}
        style={{ alignSelf: "flex-end" }}
      />
      <Box pos="relative">
        <LoadingOverlay visible={inProgress} zIndex={2} overlayProps={{ blur: 1 }} loaderProps={{ size: "sm" }} />
        {mode === "CP" ? (
          <AreaChart
            {...common}
            type="split"
            series={[{ name: "cp", color: "gray.6" }]}
            splitColors={["gray.1", "dark.9"]}
            splitOffset={splitOffset(points)}
            fillOpacity={0.9}
            yAxisProps={{ domain: [-1, 1] }}
          />
        ) : hasWdl(points) ? (
          <AreaChart
            {...common}
            type="percent"
            series={[
              { name: "whitePct", label: "White", color: "gray.1" },
              { name: "drawPct", label: "Draw", color: "gray.5" },
              { name: "blackPct", label: "Black", color: "dark.9" },
            ]}
            fillOpacity={0.9}
          />
        ) : (
          <Alert title="Enable WDL" color="gray" data-testid="enable-wdl">
            {t("Board.Analysis.EnableWDL")}
          </Alert>
        )}
      </Box>
    </Stack>
  );
}

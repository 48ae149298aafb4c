// The generator's last step: the run, its progress, and the puzzles it made.
import { Alert, Badge, Button, Group, Loader, Paper, Progress, Stack, Text, Title } from "@mantine/core";
import { useAtomValue } from "jotai";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { MoveClassifications } from "../../chess/evaluation";
import type { GamePhase } from "../../chess/gamePhase";
import {
  effectiveConfig,
  generatedPuzzlesAtom,
  generatorConfigAtom,
  generatorEnginesAtom,
  generatorFiltersAtom,
  generatorRunningAtom,
  generatorSelectionAtom,
  generatorTargetAtom,
} from "../../state/puzzleGenerator";
import { generatorEngine, type GeneratorProgress, runGenerator } from "./runGenerator";

const PHASES: Record<GamePhase, { key: string; color: string }> = {
  opening: { key: "PuzzleGen.Opening", color: "blue" },
  middlegame: { key: "PuzzleGen.Middlegame", color: "orange" },
  endgame: { key: "PuzzleGen.Endgame", color: "green" },
};

export function GenerateStep({ back }: { back: () => void }) {
  const { t } = useTranslation();
  const selection = useAtomValue(generatorSelectionAtom);
  const config = useAtomValue(generatorConfigAtom);
  const filters = useAtomValue(generatorFiltersAtom);
  const target = useAtomValue(generatorTargetAtom);
  const engines = useAtomValue(generatorEnginesAtom);
  const running = useAtomValue(generatorRunningAtom);
  const puzzles = useAtomValue(generatedPuzzlesAtom);
  const [progress, setProgress] = useState<GeneratorProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [hasRun, setHasRun] = useState(false);
  const games = [...selection.values()];
  const engine = generatorEngine();
  const backButton = (
    <Group>
      <Button variant="default" onClick={back}>
        {t("PuzzleGen.BackToConfig")}
      </Button>
    </Group>
  );

  if (!engine)
    return (
      <Stack>
        <Alert color="red" title={t("PuzzleGen.NoEngineConfigured")}>
          {t("PuzzleGen.ConfigureEngineFirst")}
        </Alert>
        {backButton}
      </Stack>
    );
  if (!target)
    return (
      <Stack>
        <Alert color="yellow">{t("PuzzleGen.NoTargetDatabase")}</Alert>
        {backButton}
      </Stack>
    );

  const start = () => {
    setHasRun(true);
    void runGenerator({
      games,
      config: effectiveConfig(config, filters),
      engines,
      target,
      view: {
        progress: setProgress,
        error: (text) => setError(text === "PuzzleGen.NoEngineAvailable" ? t(text) : text),
        saved: setSaved,
      },
    });
  };
  const kinds = config.moveTypes.map((k) => t(MoveClassifications[k].translationKey)).join(", ");

  return (
    <Stack data-testid="generator-generate">
      <Group gap="xs">
        <Title order={4}>{t("PuzzleGen.GenerateTitle")}</Title>
        <Badge variant="light" data-testid="games-to-analyse">
          {games.length} {t("PuzzleGen.Games")}
        </Badge>
      </Group>
      {!running && puzzles.length === 0 && (
        <Alert color="blue" title={t("PuzzleGen.ReadyToGenerate")}>
          <Stack gap="xs" align="flex-start">
            <Text size="sm">
              {[t("PuzzleGen.WillAnalyse"), games.length, t("PuzzleGen.GamesFor"), kinds, t("PuzzleGen.Moves")].join(
                " ",
              )}
            </Text>
            <Button onClick={start}>{t("PuzzleGen.StartGeneration")}</Button>
          </Stack>
        </Alert>
      )}
      {running && progress && (
        <Paper withBorder p="md" data-testid="generator-progress">
          <Stack gap="xs">
            <Progress value={progress.totalGames ? (progress.completedGames / progress.totalGames) * 100 : 0} />
            <Group justify="space-between">
              <Text size="sm">
                {t("PuzzleGen.GamesCompleted", { completed: progress.completedGames, total: progress.totalGames })}
              </Text>
              <Text size="sm">
                {progress.puzzlesFound} {t("PuzzleGen.PuzzlesFound")}
              </Text>
            </Group>
            {progress.activeGames.length > 1 && (
              <Text size="sm">{t("PuzzleGen.AnalysingGames", { count: progress.activeGames.length })}</Text>
            )}
            {progress.activeGames.map((g) => (
              <Group key={g.id} gap="xs">
                <Loader size="xs" />
                <Text size="sm">{g.name}</Text>
              </Group>
            ))}
          </Stack>
        </Paper>
      )}
      {!running && puzzles.length > 0 && (
        <>
          <Alert color="green" title={t("PuzzleGen.GenerationComplete")} data-testid="generation-complete">
            {[
              t("PuzzleGen.Generated"),
              puzzles.length,
              t("PuzzleGen.PuzzlesFrom"),
              games.length,
              t("PuzzleGen.Games"),
            ].join(" ")}
            {saved && ` ${t("PuzzleGen.SavedTo")}: ${target}`}
          </Alert>
          <Text fw={600}>{t("PuzzleGen.GeneratedPuzzles")}</Text>
          <Stack gap={4}>
            {puzzles.map((p, i) => {
              const kind = MoveClassifications[p.classification];
              return (
                <Paper key={i} withBorder p="xs" data-puzzle={i + 1}>
                  <Group justify="space-between">
                    <Text size="sm">
                      Puzzle #{i + 1} · Move {p.moveNumber} • {p.moves.length} moves
                    </Text>
                    <Group gap="xs">
                      <Badge color={PHASES[p.phase].color}>{t(PHASES[p.phase].key)}</Badge>
                      <Badge color={kind.color}>
                        {kind.symbol} {t(kind.translationKey)}
                      </Badge>
                      <Badge variant="outline">{p.rating}</Badge>
                    </Group>
                  </Group>
                </Paper>
              );
            })}
          </Stack>
        </>
      )}
      {error && (
        <Alert color="red" title={t("PuzzleGen.Error")} data-testid="generator-error">
          {error}
        </Alert>
      )}
      {!running && puzzles.length === 0 && !error && hasRun && progress && (
        <Alert color="yellow" title={t("PuzzleGen.NoPuzzlesFound")}>
          {t("PuzzleGen.NoPuzzlesFoundDesc")} {t("PuzzleGen.NoPuzzlesFoundHint")}
        </Alert>
      )}
      {!running && puzzles.length === 0 && !error && !hasRun && !progress && (
        <Text size="sm" c="dimmed">
          {t("PuzzleGen.ClickToStart")}
        </Text>
      )}
      {backButton}
    </Stack>
  );
}

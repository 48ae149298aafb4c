// The generator's third step: which moves become puzzles, the finer rules, how many engines run
// at once, and the puzzle database that receives the puzzles.
import {
  Alert,
  Badge,
  Button,
  Card,
  Group,
  NumberInput,
  Select,
  SimpleGrid,
  Slider,
  Stack,
  Switch,
  Text,
  TextInput,
  Title,
  Tooltip,
} from "@mantine/core";
import { IconInfoCircle } from "@tabler/icons-react";
import { useAtom, useAtomValue } from "jotai";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { PuzzleDatabaseInfo, SystemResources } from "../../bindings";
import { MoveClassifications } from "../../chess/evaluation";
import { PUZZLE_MOVE_TYPES, type GeneratorConfig, type PuzzleMoveType } from "../../chess/puzzleExtraction";
import {
  colourFilterOf,
  effectiveConfig,
  generatorConfigAtom,
  generatorEnginesAtom,
  generatorFiltersAtom,
  generatorSelectionAtom,
  generatorTargetAtom,
} from "../../state/puzzleGenerator";
import {
  listPuzzleDatabases,
  newPuzzleDatabasePath,
  puzzleDatabaseName,
  puzzleListVersionAtom,
} from "../../state/puzzles";
import { hashOf, maxParallelEngines, multiPvOf, systemResources, threadsOf, threadsPerEngine } from "./generation";
import { generatorEngine } from "./runGenerator";

const NEW_TARGET = "__new__";

const isError = (kind: PuzzleMoveType) => kind === "blunder" || kind === "mistake";

export function ConfigureStep({ back, next }: { back: () => void; next: () => void }) {
  const { t } = useTranslation();
  const [config, setConfig] = useAtom(generatorConfigAtom);
  const filters = useAtomValue(generatorFiltersAtom);
  const selection = useAtomValue(generatorSelectionAtom);
  const [engines, setEngines] = useAtom(generatorEnginesAtom);
  const [target, setTarget] = useAtom(generatorTargetAtom);
  const version = useAtomValue(puzzleListVersionAtom);
  const [databases, setDatabases] = useState<PuzzleDatabaseInfo[]>([]);
  const [resources, setResources] = useState<SystemResources | null>(null);
  const [naming, setNaming] = useState(false);
  const [newName, setNewName] = useState("");
  const [nameError, setNameError] = useState<string | null>(null);
  const engine = generatorEngine();
  const colour = colourFilterOf(filters);
  const shownConfig = effectiveConfig(config, filters);
  const change = (part: Partial<GeneratorConfig>) => setConfig((c) => ({ ...c, ...part }));

  useEffect(() => {
    let live = true;
    void listPuzzleDatabases().then((list) => live && setDatabases(list));
    return () => {
      live = false;
    };
  }, [version]);

  useEffect(() => {
    let live = true;
    void systemResources().then((r) => live && setResources(r));
    return () => {
      live = false;
    };
  }, []);

  const hash = hashOf(engine);
  const limit = maxParallelEngines(resources, hash);
  useEffect(() => {
    if (engines > limit) setEngines(limit);
  }, [engines, limit, setEngines]);
  const threads = resources ? threadsPerEngine(resources.cpu_cores, engines) : threadsOf(engine);
  const availableMb = resources?.available_ram_mb ?? 0;

  // Only the answer to the latest name may set the target.
  const naming_ = useRef(0);
  const typeName = async (name: string) => {
    setNewName(name);
    const asked = ++naming_.current;
    if (name.trim() === "") {
      setTarget(null);
      setNameError(null);
      return;
    }
    const checked = await newPuzzleDatabasePath(name);
    if (asked !== naming_.current) return;
    if ("error" in checked) {
      setTarget(null);
      setNameError(checked.error);
    } else {
      setTarget(checked.path);
      setNameError(null);
    }
  };

  const multiPv = multiPvOf(engine) > 1;
  const toggleType = (kind: PuzzleMoveType) =>
    setConfig((c) => ({
      ...c,
      moveTypes: c.moveTypes.includes(kind) ? c.moveTypes.filter((k) => k !== kind) : [...c.moveTypes, kind],
    }));
  const colourName = colour ? t(colour === "white" ? "PuzzleGen.White" : "PuzzleGen.Black") : "";

  return (
    <Stack data-testid="generator-configure">
      <Group gap="xs">
        <Title order={4}>{t("PuzzleGen.ConfigureTitle")}</Title>
        <Badge variant="light">{selection.size}</Badge>
      </Group>
      <Stack gap={4}>
        <Text fw={600}>{t("PuzzleGen.MoveTypesTitle")}</Text>
        <Text size="sm" c="dimmed">
          {t("PuzzleGen.MoveTypesDescription")}
        </Text>
      </Stack>
      <SimpleGrid cols={{ base: 2, md: 4 }}>
        {PUZZLE_MOVE_TYPES.map((kind) => {
          const info = MoveClassifications[kind];
          const disabled = !isError(kind) && !multiPv;
          const chosen = config.moveTypes.includes(kind);
          const card = (
            <Card
              key={kind}
              withBorder
              padding="sm"
              data-move-type={kind}
              data-chosen={chosen || undefined}
              aria-disabled={disabled || undefined}
              onClick={() => !disabled && toggleType(kind)}
              style={{
                cursor: disabled ? "not-allowed" : "pointer",
                opacity: disabled ? 0.5 : 1,
                borderColor: chosen ? `var(--mantine-color-${info.color}-filled)` : undefined,
              }}
            >
              <Group gap="xs">
                <Text fw={700} c={info.color}>
                  {info.symbol}
                </Text>
                <Text fw={600}>{t(info.translationKey)}</Text>
              </Group>
              <Text size="xs" c="dimmed">
                {t(isError(kind) ? "PuzzleGen.BlunderMistakeHint" : "PuzzleGen.BestExcellentHint")}
              </Text>
            </Card>
          );
          return disabled ? (
            <Tooltip key={kind} label={t("PuzzleGen.MultiPVRequired")}>
              {card}
            </Tooltip>
          ) : (
            card
          );
        })}
      </SimpleGrid>
      {config.moveTypes.some((k) => isError(k)) && (
        <Alert color="blue" title={t("PuzzleGen.BlunderPuzzleNote")}>
          {t("PuzzleGen.BlunderPuzzleExplanation")}
        </Alert>
      )}

      <Text fw={600}>{t("PuzzleGen.AdvancedOptions")}</Text>
      <SimpleGrid cols={{ base: 1, md: 3 }}>
        <NumberInput
          label={
            <Group gap={4}>
              {t("PuzzleGen.MinCpSwing")}
              <Tooltip label={t("PuzzleGen.MinCpSwingTooltip")}>
                <IconInfoCircle size={14} />
              </Tooltip>
            </Group>
          }
          description={t("PuzzleGen.MinCpSwingDesc")}
          min={50}
          max={500}
          step={10}
          value={config.minCpSwing}
          onChange={(v) => change({ minCpSwing: typeof v === "number" ? v : 100 })}
        />
        <NumberInput
          label={t("PuzzleGen.MaxPuzzlesPerGame")}
          description={t("PuzzleGen.MaxPuzzlesPerGameDesc")}
          min={1}
          max={20}
          value={config.maxPuzzlesPerGame}
          onChange={(v) => change({ maxPuzzlesPerGame: typeof v === "number" ? v : 5 })}
        />
        <NumberInput
          label={t("PuzzleGen.PuzzleDepth")}
          description={t("PuzzleGen.PuzzleDepthDesc")}
          min={1}
          max={10}
          value={config.puzzleDepth}
          onChange={(v) => change({ puzzleDepth: typeof v === "number" ? v : 4 })}
        />
      </SimpleGrid>
      <SimpleGrid cols={{ base: 1, md: 2 }}>
        <Tooltip label={t("PuzzleGen.IncludeOpponentMistakesDisabledTooltip")} disabled={!colour}>
          <div>
            <Switch
              label={t("PuzzleGen.IncludeOpponentMistakes")}
              description={t(
                colour ? "PuzzleGen.IncludeOpponentMistakesDisabledDesc" : "PuzzleGen.IncludeOpponentMistakesDesc",
              )}
              disabled={!!colour}
              checked={shownConfig.includeOpponentMistakes}
              onChange={(e) => change({ includeOpponentMistakes: e.currentTarget.checked })}
            />
          </div>
        </Tooltip>
        <Switch
          label={t("PuzzleGen.IncludeDrawPositions")}
          description={t("PuzzleGen.IncludeDrawPositionsDesc")}
          checked={config.includeDrawPositions}
          onChange={(e) => change({ includeDrawPositions: e.currentTarget.checked })}
        />
        <Tooltip label={t("PuzzleGen.PerspectiveLockedTooltip")} disabled={!colour}>
          <div>
            <Select
              label={t("PuzzleGen.Perspective")}
              description={
                colour ? t("PuzzleGen.PerspectiveLockedDesc", { colour: colourName }) : t("PuzzleGen.PerspectiveDesc")
              }
              disabled={!!colour}
              data={[
                { value: "white", label: t("PuzzleGen.WhiteOnly") },
                { value: "black", label: t("PuzzleGen.BlackOnly") },
                { value: "both", label: t("PuzzleGen.BothColors") },
              ]}
              value={shownConfig.perspective}
              onChange={(v) => v && change({ perspective: v as GeneratorConfig["perspective"] })}
              allowDeselect={false}
            />
          </div>
        </Tooltip>
        <Select
          label={t("PuzzleGen.GamePhase")}
          description={t("PuzzleGen.GamePhaseDesc")}
          data={[
            { value: "all", label: t("PuzzleGen.AllPhases") },
            { value: "opening", label: t("PuzzleGen.Opening") },
            { value: "middlegame", label: t("PuzzleGen.Middlegame") },
            { value: "endgame", label: t("PuzzleGen.Endgame") },
          ]}
          value={config.phaseFilter}
          onChange={(v) => v && change({ phaseFilter: v as GeneratorConfig["phaseFilter"] })}
          allowDeselect={false}
        />
      </SimpleGrid>
      {colour && <Alert color="yellow">{t("PuzzleGen.PerspectiveLockedAlert", { colour: colourName })}</Alert>}

      <Stack gap={4}>
        <Text fw={600}>{t("PuzzleGen.ParallelAnalysis")}</Text>
        <Text size="sm" c="dimmed">
          {t("PuzzleGen.ParallelAnalysisDesc")}
        </Text>
        {resources && (
          <Text size="sm" data-testid="system-resources">
            {t("PuzzleGen.SystemResources", {
              availableRam: (resources.available_ram_mb / 1024).toFixed(1),
              cpuCores: resources.cpu_cores,
            })}
          </Text>
        )}
        <Text size="sm">{t("PuzzleGen.ParallelInstances")}</Text>
        <Slider
          min={1}
          max={Math.max(limit, 1)}
          step={1}
          value={Math.min(engines, limit)}
          onChange={setEngines}
          disabled={limit <= 1}
          marks={Array.from({ length: limit }, (_, i) => ({ value: i + 1, label: String(i + 1) }))}
          thumbLabel={t("PuzzleGen.ParallelInstances")}
          data-testid="parallel-engines"
          mb="md"
        />
        {engines > 1 && availableMb > 0 && (
          <>
            <Text size="sm">
              {t("PuzzleGen.RamUsage", {
                instances: engines,
                hashMb: hash,
                totalMb: engines * hash,
                percent: Math.round(((engines * hash) / (availableMb * 0.5)) * 100),
              })}
            </Text>
            <Text size="sm">
              {t("PuzzleGen.ThreadUsage", {
                threadsPerInstance: threads,
                instances: engines,
                totalThreads: threads * engines,
                cpuCores: resources?.cpu_cores ?? 1,
              })}
            </Text>
            {threads < threadsOf(engine) && (
              <Text size="sm">
                {t("PuzzleGen.ThreadDistribution", { originalThreads: threadsOf(engine), effectiveThreads: threads })}
              </Text>
            )}
          </>
        )}
        {availableMb > 0 && engines * hash > availableMb * 0.4 && (
          <Alert color="orange">{t("PuzzleGen.RamWarning")}</Alert>
        )}
      </Stack>

      <Stack gap={4}>
        <Text fw={600}>{t("PuzzleGen.TargetDatabase")}</Text>
        <Text size="sm" c="dimmed">
          {t("PuzzleGen.TargetDatabaseDesc")}
        </Text>
        <Select
          aria-label={t("PuzzleGen.TargetDatabase")}
          placeholder={t("PuzzleGen.SelectTargetDatabase")}
          data={[
            ...databases.map((d) => ({ value: d.path, label: puzzleDatabaseName(d.title) })),
            { value: NEW_TARGET, label: `+ ${t("PuzzleGen.CreateNewDatabase")}` },
          ]}
          value={naming ? NEW_TARGET : target}
          onChange={(v) => {
            if (v === NEW_TARGET) {
              setNaming(true);
              void typeName(newName);
            } else {
              setNaming(false);
              setNameError(null);
              setTarget(v);
            }
          }}
          allowDeselect={false}
        />
        {naming && (
          <TextInput
            label={t("PuzzleGen.NewDatabaseName")}
            placeholder={t("PuzzleGen.EnterDatabaseName")}
            value={newName}
            error={nameError}
            onChange={(e) => void typeName(e.currentTarget.value)}
          />
        )}
        {target && (
          <Text size="sm" data-testid="will-save-to">
            {t("PuzzleGen.WillSaveTo")}: {target}
          </Text>
        )}
      </Stack>
      {config.moveTypes.length === 0 && (
        <Alert color="yellow" title={t("PuzzleGen.NoMoveTypesSelected")}>
          {t("PuzzleGen.SelectAtLeastOneMoveType")}
        </Alert>
      )}
      {!target && (
        <Alert color="yellow" title={t("PuzzleGen.NoDatabaseSelected")}>
          {t("PuzzleGen.SelectOrCreateDatabase")}
        </Alert>
      )}
      <Group justify="space-between">
        <Button variant="default" onClick={back}>
          {t("PuzzleGen.BackToSelection")}
        </Button>
        <Button disabled={config.moveTypes.length === 0 || !target} onClick={next}>
          {t("PuzzleGen.GeneratePuzzles")}
        </Button>
      </Group>
    </Stack>
  );
}

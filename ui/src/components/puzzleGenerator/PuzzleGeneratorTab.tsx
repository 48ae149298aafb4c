// A tab of kind "puzzleGenerator": find games, choose them, set the rules, and turn the chosen
// games into puzzles. Every generator tab shares one state; a page that goes away resets it.
import { Box, Stepper } from "@mantine/core";
import { getDefaultStore, useAtom, useAtomValue, useSetAtom } from "jotai";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../bindings";
import { listDatabases } from "../../state/databases";
import {
  defaultGameSearchFilters,
  type GameSearchFilters,
  generatorConfigAtom,
  generatorDatabaseAtom,
  generatorFiltersAtom,
  generatorGamesAtom,
  generatorPagingAtom,
  generatorSearchingAtom,
  generatorSelectionAtom,
  generatorStepAtom,
  type GeneratorStep,
  generatorTargetAtom,
  resetGenerator,
} from "../../state/puzzleGenerator";
import { defaultReviewPaging, type ReviewPaging } from "../../state/review";
import { reviewQuery } from "../review/reviewSearch";
import { ConfigureStep } from "./ConfigureStep";
import { GenerateStep } from "./GenerateStep";
import { type OpenedDatabase, SearchStep } from "./SearchStep";
import { SelectStep } from "./SelectStep";

// Only the latest search may fill the list: an older answer that arrives late is dropped.
let searchCount = 0;

async function searchGames(file: string, filters: GameSearchFilters, paging: Pick<ReviewPaging, "page" | "pageSize">) {
  const store = getDefaultStore();
  const search = ++searchCount;
  store.set(generatorSearchingAtom, true);
  try {
    const answer = await commands.getGames(file, reviewQuery(filters, paging));
    if (search !== searchCount) return;
    if (answer.status === "ok") {
      store.set(generatorGamesAtom, answer.data.data);
      store.set(generatorPagingAtom, (p) => ({ ...p, totalCount: answer.data.count ?? null }));
    } else {
      console.error("Error searching games:", answer.error);
      store.set(generatorGamesAtom, []);
      store.set(generatorPagingAtom, (p) => ({ ...p, totalCount: null }));
    }
  } finally {
    if (search === searchCount) store.set(generatorSearchingAtom, false);
  }
}

export function PuzzleGeneratorTab({ tabId }: { tabId: string }) {
  const { t } = useTranslation();
  const [step, setStep] = useAtom(generatorStepAtom);
  const [databases, setDatabases] = useState<OpenedDatabase[] | null>(null);
  const [path, setPath] = useAtom(generatorDatabaseAtom);
  const filters = useAtomValue(generatorFiltersAtom);
  const [paging, setPaging] = useAtom(generatorPagingAtom);
  const selection = useAtomValue(generatorSelectionAtom);
  const config = useAtomValue(generatorConfigAtom);
  const target = useAtomValue(generatorTargetAtom);
  const setFilters = useSetAtom(generatorFiltersAtom);
  const setSelection = useSetAtom(generatorSelectionAtom);
  const database = databases?.find((d) => d.file === path) ?? null;

  const refreshDatabases = useCallback(async () => {
    const list = await listDatabases();
    setDatabases(list.filter((d): d is OpenedDatabase => d.type === "success"));
  }, []);
  useEffect(() => {
    void refreshDatabases();
  }, [refreshDatabases]);

  // The first database is taken while none is chosen.
  useEffect(() => {
    if (databases && !database && databases.length > 0) setPath(databases[0].file);
  }, [databases, database, setPath]);

  // The page going away leaves the shared state at its defaults.
  useEffect(() => () => resetGenerator(), []);

  const resetSearch = useCallback(() => {
    setFilters(defaultGameSearchFilters());
    setPaging(defaultReviewPaging());
    setSelection(new Map());
  }, [setFilters, setPaging, setSelection]);

  // While the selection is shown, a change of page or page size searches again.
  const file = database?.file ?? null;
  const { page, pageSize } = paging;
  useEffect(() => {
    if (step !== 1 || !file) return;
    void searchGames(file, getDefaultStore().get(generatorFiltersAtom), { page, pageSize });
  }, [step, file, page, pageSize]);

  const canSelect = !!database;
  const canConfigure = selection.size > 0;
  const canGenerate = config.moveTypes.length > 0 && !!target;
  const allowed = [true, canSelect, canConfigure, canGenerate];

  return (
    <Box p="md" h="100%" style={{ overflowY: "auto" }} data-page="PuzzleGenerator" data-tab={tabId}>
      <Stepper
        active={step}
        onStepClick={(s) => s < step && allowed[s] && setStep(s as GeneratorStep)}
        size="sm"
        allowNextStepsSelect={false}
      >
        <Stepper.Step label={t("PuzzleGen.Step.Search")} description={t("PuzzleGen.Step.SearchDesc")}>
          <SearchStep
            databases={databases ?? []}
            database={database}
            chooseDatabase={(next) => {
              if (next === path) return;
              setPath(next);
              resetSearch();
            }}
            refresh={() => {
              void refreshDatabases();
              if (file) void searchGames(file, filters, paging);
            }}
            clearFilters={resetSearch}
            searchAndContinue={() => {
              if (!file) return;
              // Showing the selection searches, from the first page.
              setPaging((p) => (p.page === 1 ? p : { ...p, page: 1 }));
              setStep(1);
            }}
          />
        </Stepper.Step>
        <Stepper.Step
          label={t("PuzzleGen.Step.Select")}
          description={t("PuzzleGen.Step.SelectDesc")}
          allowStepSelect={canSelect}
        >
          <SelectStep back={() => setStep(0)} next={() => setStep(2)} />
        </Stepper.Step>
        <Stepper.Step
          label={t("PuzzleGen.Step.Configure")}
          description={t("PuzzleGen.Step.ConfigureDesc")}
          allowStepSelect={canConfigure}
        >
          <ConfigureStep back={() => setStep(1)} next={() => setStep(3)} />
        </Stepper.Step>
        <Stepper.Step
          label={t("PuzzleGen.Step.Generate")}
          description={t("PuzzleGen.Step.GenerateDesc")}
          allowStepSelect={canGenerate}
        >
          <GenerateStep back={() => setStep(2)} />
        </Stepper.Step>
      </Stepper>
    </Box>
  );
}

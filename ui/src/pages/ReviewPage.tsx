// A tab of kind "review": find games in a database, pick one, and review it move by move.
// The search is shared by every review tab; the chosen database is a setting.
import { Box, Stack, Stepper } from "@mantine/core";
import { getDefaultStore, useAtom, useAtomValue } from "jotai";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type NormalizedGame } from "../bindings";
import { ReviewGameView } from "../components/review/ReviewGameView";
import { ReviewResultsStep } from "../components/review/ReviewResultsStep";
import { reviewQuery } from "../components/review/reviewSearch";
import { ReviewSearchStep } from "../components/review/ReviewSearchStep";
import { type DatabaseEntry, listDatabases } from "../state/databases";
import type { TabRecord } from "../state/records";
import {
  defaultReviewFilters,
  defaultReviewPaging,
  type ReviewFilters,
  reviewFiltersAtom,
  reviewGamesAtom,
  reviewLoadingAtom,
  type ReviewPaging,
  reviewPagingAtom,
  reviewSelectedGameAtom,
  reviewStepAtom,
} from "../state/review";
import { activeTabAtom, reviewDatabaseAtom } from "../state/settings";

type OpenedDatabase = Extract<DatabaseEntry, { type: "success" }>;

// The opened databases, read once per run and again on "Refresh".
let knownDatabases: OpenedDatabase[] | null = null;
async function readDatabases(): Promise<OpenedDatabase[]> {
  const list = await listDatabases();
  knownDatabases = list.filter((d): d is OpenedDatabase => d.type === "success");
  return knownDatabases;
}

// Only the latest search may fill the list: an older answer that arrives late is dropped.
let searchCount = 0;
let lastSearch = "";

async function searchGames(file: string, filters: ReviewFilters, paging: ReviewPaging, force: boolean) {
  const query = reviewQuery(filters, paging);
  const key = JSON.stringify([file, query]);
  if (!force && key === lastSearch) return;
  lastSearch = key;
  const store = getDefaultStore();
  const search = ++searchCount;
  store.set(reviewLoadingAtom, true);
  try {
    const answer = await commands.getGames(file, query);
    if (search !== searchCount) return;
    if (answer.status === "ok") {
      store.set(reviewGamesAtom, answer.data.data);
      store.set(reviewPagingAtom, (p) => ({ ...p, totalCount: answer.data.count ?? null }));
    } else {
      console.error("Error searching games:", answer.error);
      store.set(reviewGamesAtom, []);
      store.set(reviewPagingAtom, (p) => ({ ...p, totalCount: 0 }));
    }
  } finally {
    if (search === searchCount) store.set(reviewLoadingAtom, false);
  }
}

export function ReviewPage({ tab }: { tab: TabRecord }) {
  const { t } = useTranslation();
  const active = useAtomValue(activeTabAtom) === tab.value;
  const [step, setStep] = useAtom(reviewStepAtom);
  const [databases, setDatabases] = useState<OpenedDatabase[] | null>(knownDatabases);
  const [path, setPath] = useAtom(reviewDatabaseAtom);
  const [filters, setFilters] = useAtom(reviewFiltersAtom);
  const [paging, setPaging] = useAtom(reviewPagingAtom);
  const [selected, setSelected] = useAtom(reviewSelectedGameAtom);
  const loading = useAtomValue(reviewLoadingAtom);
  const database = databases?.find((d) => d.file === path) ?? null;

  const refresh = useCallback(async () => setDatabases(await readDatabases()), []);
  useEffect(() => {
    if (!databases) void refresh();
  }, [databases, refresh]);

  // The first database is chosen while none (or one that is gone) is.
  useEffect(() => {
    if (databases && !database && databases.length > 0) setPath(databases[0].file);
  }, [databases, database, setPath]);

  const resetSearch = useCallback(() => {
    setFilters(defaultReviewFilters());
    setPaging(defaultReviewPaging());
  }, [setFilters, setPaging]);

  // Every change of the database, the filters or the page searches again (in the tab on show).
  const { page, pageSize } = paging;
  const file = database?.file ?? null;
  const latest = useRef({ filters, page, pageSize });
  latest.current = { filters, page, pageSize };
  useEffect(() => {
    if (!active || !file) return;
    const { filters, page, pageSize } = latest.current;
    void searchGames(file, filters, { page, pageSize, totalCount: null }, false);
  }, [active, file, filters, page, pageSize]);

  // A change of the filters starts again from the first page.
  const firstFilters = useRef(filters);
  useEffect(() => {
    if (firstFilters.current === filters) return;
    firstFilters.current = filters;
    setPaging((p) => (p.page === 1 ? p : { ...p, page: 1 }));
  }, [filters, setPaging]);

  const open = (game: NormalizedGame) => {
    setSelected(game);
    setStep(2);
  };

  return (
    <Box p="md" h="100%" style={{ overflowY: "auto" }} data-page="Review">
      <Stack>
        <Stepper active={step} onStepClick={(s) => setStep(s as 0 | 1 | 2)} size="sm">
          <Stepper.Step label={t("Review.Step.Search")} description={t("Review.Step.SearchDesc")}>
            <ReviewSearchStep
              databases={databases ?? []}
              database={database}
              chooseDatabase={(next) => {
                if (next === path) return;
                setPath(next);
                resetSearch();
              }}
              refresh={() => {
                void refresh();
                if (file) void searchGames(file, filters, paging, true);
              }}
              clearFilters={resetSearch}
              loading={loading}
              searchAndContinue={() => {
                if (!file) return;
                void searchGames(file, filters, paging, true);
                setStep(1);
              }}
            />
          </Stepper.Step>
          <Stepper.Step
            label={t("Review.Step.Results")}
            description={t("Review.Step.ResultsDesc")}
            allowStepSelect={!!database}
          >
            <ReviewResultsStep back={() => setStep(0)} open={open} />
          </Stepper.Step>
          <Stepper.Step
            label={t("Review.Step.Analysis")}
            description={t("Review.Step.AnalysisDesc")}
            allowStepSelect={!!selected}
          >
            <ReviewGameView tabId={tab.value} game={selected} back={() => setStep(1)} />
          </Stepper.Step>
        </Stepper>
      </Stack>
    </Box>
  );
}

// The report pane of a board tab's engine panel: accuracy per side, the button that runs a
// whole-game analysis, the evaluation graph and the annotation counts.
import { Stack } from "@mantine/core";
import { useAtom } from "jotai";
import { useCallback, useContext, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { events } from "../../bindings";
import { gameStatistics } from "../../chess/evaluation";
import { openTreeStore, TreeStoreContext, useTreeStore } from "../../state/gameStore";
import { reportSettingsAtom } from "../../state/settings";
import { ProgressButton } from "../ProgressButton";
import { AccuracyCards } from "./AccuracyCards";
import { AnnotationTable } from "./AnnotationTable";
import { EvalGraph } from "./EvalGraph";
import {
  analyseGame,
  chooseEngine,
  isAnalysisOutstanding,
  readEngines,
  reportLimit,
  type ReportSettings,
} from "./gameAnalysis";
import { ReportDialog } from "./ReportDialog";

export const reportId = (tabId: string) => `report_${tabId}`;

export function ReportPanel({ tabId }: { tabId: string }) {
  const { t } = useTranslation();
  const store = useContext(TreeStoreContext)!;
  const root = useTreeStore((s) => s.root);
  const storedInProgress = useTreeStore((s) => s.report.inProgress);
  const setReportInProgress = useTreeStore((s) => s.setReportInProgress);
  const [stored, setStored] = useAtom(reportSettingsAtom);
  const [dialog, setDialog] = useState(false);
  const id = reportId(tabId);
  // A flag restored with the game after a reload belongs to an analysis this page never asked
  // for: its answer went to the page before, so nothing would ever clear the flag. It is not
  // shown even for the moment before it is cleared.
  const inProgress = storedInProgress && isAnalysisOutstanding(id);
  useEffect(() => {
    if (storedInProgress && !isAnalysisOutstanding(id)) setReportInProgress(false);
  }, [storedInProgress, id, setReportInProgress]);

  const statistics = useMemo(() => gameStatistics(root), [root]);
  const { white, black } = statistics;
  const figures =
    white.accuracy !== null && black.accuracy !== null && white.cpl !== null && black.cpl !== null
      ? { white: { cpl: white.cpl, accuracy: white.accuracy }, black: { cpl: black.cpl, accuracy: black.accuracy } }
      : null;

  const run = useCallback(
    async (settings: ReportSettings) => {
      setStored(settings);
      setDialog(false);
      const engine = chooseEngine(readEngines(), settings.engine);
      if (!engine) return;
      store.getState().setReportInProgress(true);
      try {
        await analyseGame({ id, store, isCurrent: () => openTreeStore(tabId) === store, engine, settings });
      } finally {
        store.getState().setReportInProgress(false);
      }
    },
    [id, store, tabId, setStored],
  );

  return (
    <Stack gap="sm" p="xs" data-testid="report-panel">
      {figures && <AccuracyCards figures={figures} />}
      <ProgressButton
        id={id}
        initInstalled={false}
        progressEvent={events.reportProgress}
        onClick={() => setDialog(true)}
        labels={{
          action: t("Board.Analysis.GenerateReport"),
          inProgress: t("Board.Analysis.GeneratingReport"),
          completed: t("Board.Analysis.ReportGenerated"),
        }}
        disabled={root.children.length === 0}
        redoable
        inProgress={inProgress}
        setInProgress={setReportInProgress}
      />
      <EvalGraph inProgress={inProgress} />
      <AnnotationTable statistics={statistics} />
      <ReportDialog
        opened={dialog}
        onClose={() => setDialog(false)}
        initial={{ ...stored, goMode: reportLimit(stored.goMode) }}
        onSubmit={(values) => void run(values)}
      />
    </Stack>
  );
}

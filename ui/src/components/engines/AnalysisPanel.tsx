// The analysis side panel of a board tab: the engines, the game report, the review and the
// engines' logs, as vertical tabs on the right.
import { Box, Tabs } from "@mantine/core";
import { IconChartHistogram, IconCpu, IconFileText, IconListCheck } from "@tabler/icons-react";
import { useAtom, useAtomValue } from "jotai";
import { useTranslation } from "react-i18next";
import type { TreeStore } from "../../state/gameStore";
import { ANALYSIS_PANEL_SCROLL, engineOf, type PanelTab, panelTabFamily } from "../../state/engines";
import { enginesAtom } from "../../state/settings";
import { ReportPanel } from "../report/ReportPanel";
import { ReviewPanel } from "../review/ReviewPanel";
import { EngineLogs } from "./EngineLogs";
import { EnginesTab } from "./EnginesTab";

type Props = { tabId: string; store: TreeStore };

export function AnalysisPanel({ tabId, store }: Props) {
  const { t } = useTranslation();
  const [panel, setPanel] = useAtom(panelTabFamily(tabId));
  const records = useAtomValue(enginesAtom);
  const anyLoaded = records.some((r) => engineOf(r).loaded);
  return (
    <Tabs
      value={panel}
      onChange={(v) => v && setPanel(v as PanelTab)}
      orientation="vertical"
      placement="right"
      h="100%"
      keepMounted={false}
      data-testid="analysis-panel"
    >
      <Tabs.List>
        <Tabs.Tab value="engines" leftSection={<IconCpu size="1rem" />}>
          {t("Board.Analysis.Engines")}
        </Tabs.Tab>
        <Tabs.Tab value="report" leftSection={<IconFileText size="1rem" />}>
          {t("Board.Analysis.Report")}
        </Tabs.Tab>
        <Tabs.Tab value="review" leftSection={<IconListCheck size="1rem" />}>
          {t("Board.Analysis.Review")}
        </Tabs.Tab>
        <Tabs.Tab value="logs" leftSection={<IconChartHistogram size="1rem" />} disabled={!anyLoaded}>
          {t("Board.Analysis.Logs")}
        </Tabs.Tab>
      </Tabs.List>
      <Box style={{ flex: 1, minWidth: 0, minHeight: 0 }}>
        <Tabs.Panel value="engines" h="100%">
          {/* A plain scrolling box: a themed scroll area follows its thumb on every frame. */}
          <div
            style={{ height: "100%", overflowY: "auto" }}
            onScroll={() => document.dispatchEvent(new Event(ANALYSIS_PANEL_SCROLL))}
          >
            <EnginesTab tabId={tabId} store={store} />
          </div>
        </Tabs.Panel>
        <Tabs.Panel value="report" h="100%">
          <div style={{ height: "100%", overflowY: "auto" }} data-testid="report-pane">
            <ReportPanel tabId={tabId} />
          </div>
        </Tabs.Panel>
        <Tabs.Panel value="review" h="100%">
          <div style={{ height: "100%", overflowY: "auto" }} data-testid="review-pane">
            <ReviewPanel tabId={tabId} />
          </div>
        </Tabs.Panel>
        <Tabs.Panel value="logs" h="100%">
          <EngineLogs tabId={tabId} />
        </Tabs.Panel>
      </Box>
    </Tabs>
  );
}

// The form that starts a report: the engine, the search limit per position, the direction
// and whether novelties are marked; its values become the stored report settings.
import { Button, Checkbox, Group, Modal, NumberInput, SegmentedControl, Select, Stack, Text } from "@mantine/core";
import { useAtomValue } from "jotai";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { enginesAtom, referenceDbAtom } from "../../state/settings";
import { chooseEngine, localEnginesOf, REPORT_LIMITS, type ReportLimit, type ReportSettings } from "./gameAnalysis";

const LIMIT_LABELS: Record<ReportLimit["t"], string> = {
  Depth: "GoMode.Depth",
  Time: "Board.Analysis.Time",
  Nodes: "GoMode.Nodes",
};

/** The form's error for these values, or null when they can run. */
export function reportFormError(values: ReportSettings, referenceDb: string | null): string | null {
  if (!values.engine) return "Board.Analysis.EngineRequired";
  if (values.novelty && !referenceDb) return "Board.Analysis.RefDBRequired";
  return null;
}

export function ReportDialog({
  opened,
  onClose,
  initial,
  onSubmit,
}: {
  opened: boolean;
  onClose: () => void;
  initial: ReportSettings;
  onSubmit: (values: ReportSettings) => void;
}) {
  const { t } = useTranslation();
  const engines = useAtomValue(enginesAtom);
  const referenceDb = useAtomValue(referenceDbAtom);
  const [values, setValues] = useState(initial);
  const [error, setError] = useState<string | null>(null);

  // Each opening starts from the stored settings, with an engine that is still there.
  useEffect(() => {
    if (!opened) return;
    setValues({ ...initial, engine: chooseEngine(engines, initial.engine)?.path ?? "" });
    setError(null);
    // Only an opening resets the form, not a change of the settings it came from.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [opened]);

  const local = localEnginesOf(engines);
  const set = (change: Partial<ReportSettings>) => setValues((v) => ({ ...v, ...change }));
  const submit = () => {
    const problem = reportFormError(values, referenceDb);
    setError(problem);
    if (!problem) onSubmit(values);
  };

  return (
    <Modal opened={opened} onClose={onClose} title={t("Board.Analysis.GenerateReport")} centered>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <Stack>
          <Select
            label={t("Common.Engine")}
            placeholder="Pick one"
            required
            data={local.map((e) => ({ value: e.path, label: e.name }))}
            value={values.engine || null}
            onChange={(path) => set({ engine: path ?? "" })}
            error={error === "Board.Analysis.EngineRequired" ? t(error) : undefined}
            comboboxProps={{ withinPortal: true }}
          />
          <Group align="flex-end" wrap="nowrap">
            <SegmentedControl
              data={REPORT_LIMITS.map((kind) => ({ value: kind, label: t(LIMIT_LABELS[kind]) }))}
              value={values.goMode.t}
              onChange={(kind) => set({ goMode: { ...values.goMode, t: kind as ReportLimit["t"] } })}
            />
            <NumberInput
              aria-label={t(LIMIT_LABELS[values.goMode.t])}
              min={1}
              allowDecimal={false}
              value={values.goMode.c}
              onChange={(n) => set({ goMode: { ...values.goMode, c: typeof n === "number" && n >= 1 ? n : 1 } })}
              rightSection={values.goMode.t === "Time" ? <Text size="xs">ms</Text> : undefined}
              style={{ flex: 1 }}
            />
          </Group>
          <Checkbox
            label={t("Board.Analysis.Reversed")}
            description={t("Board.Analysis.Reversed.Desc")}
            checked={values.reversed}
            onChange={(e) => set({ reversed: e.currentTarget.checked })}
          />
          <Checkbox
            label={t("Board.Analysis.AnnotateNovelties")}
            description={t("Board.Analysis.AnnotateNovelties.Desc")}
            checked={values.novelty}
            onChange={(e) => set({ novelty: e.currentTarget.checked })}
            error={error === "Board.Analysis.RefDBRequired" ? t(error) : undefined}
          />
          <Group justify="flex-end">
            <Button type="submit">{t("Board.Analysis.Analyze")}</Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}

// A range of dates by preset ("7 days", ...) or by two date fields; shared by the accounts page
// and the puzzle pages.
import "@mantine/dates/styles.css";
import { Button, Group, Stack, Text } from "@mantine/core";
import { DateInput } from "@mantine/dates";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { type DateRangePreset, presetRange, validRange } from "../../utils/dateRange";

export type DateRangePickerProps = {
  startDate: Date | null;
  endDate: Date | null;
  setStartDate: (date: Date | null) => void;
  setEndDate: (date: Date | null) => void;
  /** The latest date that can be chosen (today by default). */
  maxDate?: Date;
  /** Whether "All new" is offered; it is then chosen at the start. */
  allowAll?: boolean;
  compact?: boolean;
};

const BUTTONS: [DateRangePreset, string][] = [
  ["all", "DateRange.AllNew"],
  ["7d", "DateRange.SevenDays"],
  ["30d", "DateRange.ThirtyDays"],
  ["90d", "DateRange.NinetyDays"],
];

export function DateRangePicker({
  startDate,
  endDate,
  setStartDate,
  setEndDate,
  maxDate,
  allowAll = false,
  compact = false,
}: DateRangePickerProps) {
  const { t } = useTranslation();
  const [preset, setPreset] = useState<DateRangePreset | null>(allowAll ? "all" : null);
  const size = compact ? "xs" : "sm";
  const choose = (next: DateRangePreset | null) => {
    setPreset(next);
    const range = next ? presetRange(next) : { start: null, end: null };
    setStartDate(range.start);
    setEndDate(range.end);
  };
  const latest = maxDate ?? new Date();
  return (
    <Stack gap={compact ? 4 : "xs"} data-date-range>
      <Group gap={4}>
        {BUTTONS.filter(([value]) => allowAll || value !== "all").map(([value, key]) => (
          <Button
            key={value}
            size="compact-xs"
            variant={preset === value ? "filled" : "default"}
            aria-pressed={preset === value}
            onClick={() => choose(value)}
          >
            {t(key)}
          </Button>
        ))}
        <Button
          size="compact-xs"
          variant={preset === null ? "filled" : "default"}
          aria-pressed={preset === null}
          onClick={() => choose(null)}
        >
          {t("DateRange.Custom")}
        </Button>
      </Group>
      {preset !== "all" && (
        <Group gap="xs" grow>
          <DateInput
            size={size}
            label={t("DateRange.From")}
            placeholder={t("DateRange.From")}
            valueFormat="YYYY-MM-DD"
            clearable
            maxDate={latest}
            value={startDate}
            onChange={(date) => {
              setPreset(null);
              setStartDate(date);
            }}
          />
          <DateInput
            size={size}
            label={t("DateRange.To")}
            placeholder={t("DateRange.To")}
            valueFormat="YYYY-MM-DD"
            clearable
            maxDate={latest}
            value={endDate}
            onChange={(date) => {
              setPreset(null);
              setEndDate(date);
            }}
          />
        </Group>
      )}
      {!validRange(startDate, endDate) && (
        <Text size="xs" c="red">
          {t("DateRange.InvalidRange")}
        </Text>
      )}
    </Stack>
  );
}

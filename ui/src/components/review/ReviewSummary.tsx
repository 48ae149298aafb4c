// The figures of a review: per-side cards and the counts of each classification.
import { Table, Text } from "@mantine/core";
import { useTranslation } from "react-i18next";
import { MoveClassifications } from "../../chess/evaluation";
import { AccuracyCards } from "../report/AccuracyCards";
import { COUNTED_CLASSIFICATIONS, type ReviewResult } from "./review";

export function ReviewCards({ result }: { result: ReviewResult }) {
  return (
    <AccuracyCards
      figures={{
        white: { cpl: result.white.averageCPL, accuracy: result.white.accuracy },
        black: { cpl: result.black.averageCPL, accuracy: result.black.accuracy },
      }}
    />
  );
}

export function ReviewCounts({ result }: { result: ReviewResult }) {
  const { t } = useTranslation();
  return (
    <Table verticalSpacing={2} data-testid="review-counts">
      <Table.Tbody>
        {COUNTED_CLASSIFICATIONS.map((key) => {
          const info = MoveClassifications[key];
          return (
            <Table.Tr key={key} data-classification={key}>
              <Table.Td ta="center" data-side="white">
                {result.white.counts[key]}
              </Table.Td>
              <Table.Td ta="center">
                <Text span c={`${info.color}.6`} fw={700}>
                  {info.symbol}
                </Text>
              </Table.Td>
              <Table.Td>{t(info.translationKey)}</Table.Td>
              <Table.Td ta="center" data-side="black">
                {result.black.counts[key]}
              </Table.Td>
            </Table.Tr>
          );
        })}
      </Table.Tbody>
    </Table>
  );
}

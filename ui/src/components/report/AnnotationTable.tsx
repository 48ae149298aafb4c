// Per side, how many moves carry each move-quality symbol; a count jumps to the next such move.
import { Table, Text, UnstyledButton } from "@mantine/core";
import { useTranslation } from "react-i18next";
import { type Annotation, AnnotationSymbols } from "../../chess/annotations";
import type { SideStatistics } from "../../chess/evaluation";
import type { Color } from "../../chess/tree";
import { useTreeStore } from "../../state/gameStore";

const ROWS: readonly Annotation[] = ["!!", "!", "!?", "?!", "?", "??"];

export function AnnotationTable({ statistics }: { statistics: Record<Color, SideStatistics> }) {
  const { t } = useTranslation();
  const goToAnnotation = useTreeStore((s) => s.goToAnnotation);
  const count = (symbol: Annotation, color: Color) => {
    const n = statistics[color].annotations[symbol] ?? 0;
    const info = AnnotationSymbols[symbol];
    if (n === 0) return <Text size="sm">0</Text>;
    return (
      <UnstyledButton
        onClick={() => goToAnnotation(symbol, color)}
        data-count={`${color} ${symbol}`}
        c={`${info.color}.6`}
        fw={700}
        fz="sm"
      >
        {n}
      </UnstyledButton>
    );
  };
  return (
    <Table verticalSpacing={2} data-testid="annotation-table">
      <Table.Tbody>
        {ROWS.map((symbol) => {
          const info = AnnotationSymbols[symbol];
          return (
            <Table.Tr key={symbol}>
              <Table.Td ta="center">{count(symbol, "white")}</Table.Td>
              <Table.Td ta="center" fw={700} c={`${info.color}.6`}>
                {symbol}
              </Table.Td>
              <Table.Td>{t(`Annotate.${info.translationKey ?? info.name}`, info.name)}</Table.Td>
              <Table.Td ta="center">{count(symbol, "black")}</Table.Td>
            </Table.Tr>
          );
        })}
      </Table.Tbody>
    </Table>
  );
}

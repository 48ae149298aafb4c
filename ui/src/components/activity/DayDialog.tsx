// The attempts of one chosen day, newest first.
import { Badge, Center, Loader, Modal, ScrollArea, Table, Text } from "@mantine/core";
import { useTranslation } from "react-i18next";
import type { PuzzleAttemptRecord } from "../../bindings";
import { attemptTime, COMPLETION_LOOK, completionOf } from "../../state/activity";

export function DayDialog({
  date,
  attempts,
  loading,
  onClose,
}: {
  date: string | null;
  attempts: readonly PuzzleAttemptRecord[];
  loading: boolean;
  onClose: () => void;
}) {
  const { t, i18n } = useTranslation();
  const locale = i18n.language.replace("_", "-");
  return (
    <Modal opened={date !== null} onClose={onClose} title={t("PuzzleActivity.DayDetailTitle", { date })} size="lg">
      {loading ? (
        <Center py="lg">
          <Loader />
        </Center>
      ) : attempts.length === 0 ? (
        <Text c="dimmed">{t("PuzzleActivity.NoAttemptsForDay")}</Text>
      ) : (
        <>
          <Text size="sm" mb="xs">
            {t("PuzzleActivity.AttemptsCount", { count: attempts.length })}
          </Text>
          <ScrollArea h={400}>
            <Table striped data-testid="day-attempts">
              <Table.Thead>
                <Table.Tr>
                  <Table.Th>{t("PuzzleActivity.Status")}</Table.Th>
                  <Table.Th>{t("PuzzleActivity.Rating")}</Table.Th>
                  <Table.Th>{t("PuzzleActivity.Database")}</Table.Th>
                  <Table.Th>{t("PuzzleActivity.Time")}</Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {attempts.map((attempt) => {
                  const kind = completionOf(attempt.completion);
                  return (
                    <Table.Tr key={attempt.id} data-completion={kind}>
                      <Table.Td>
                        <Badge color={COMPLETION_LOOK[kind].color}>{t(COMPLETION_LOOK[kind].titleKey)}</Badge>
                      </Table.Td>
                      <Table.Td>{attempt.rating}</Table.Td>
                      <Table.Td>
                        <Text size="sm" truncate maw={200}>
                          {attempt.databaseTitle}
                        </Text>
                      </Table.Td>
                      <Table.Td>{attemptTime(attempt.attemptedAt, locale)}</Table.Td>
                    </Table.Tr>
                  );
                })}
              </Table.Tbody>
            </Table>
          </ScrollArea>
        </>
      )}
    </Modal>
  );
}

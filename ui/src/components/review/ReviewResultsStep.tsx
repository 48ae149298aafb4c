// The review page's second step: the found games as cards, with paging.
import { Badge, Button, Card, Group, Pagination, Select, SimpleGrid, Stack, Text, Title } from "@mantine/core";
import { useAtom, useAtomValue } from "jotai";
import { useTranslation } from "react-i18next";
import type { NormalizedGame } from "../../bindings";
import { PAGE_SIZES, reviewGamesAtom, reviewPagingAtom, reviewSelectedGameAtom } from "../../state/review";
import { playerWithRating, resultColor } from "./reviewSearch";

function GameCard({
  game,
  selected,
  select,
  open,
}: {
  game: NormalizedGame;
  selected: boolean;
  select: () => void;
  open: () => void;
}) {
  return (
    <Card
      withBorder
      padding="sm"
      onClick={select}
      onDoubleClick={open}
      data-game={game.id}
      data-selected={selected || undefined}
      style={{
        cursor: "pointer",
        borderColor: selected ? "var(--mantine-primary-color-filled)" : undefined,
      }}
    >
      <Group justify="space-between" wrap="nowrap">
        <Stack gap={0} style={{ minWidth: 0 }}>
          <Text fw={600} size="sm" truncate>
            {playerWithRating(game.white, game.white_elo)}
          </Text>
          <Text fw={600} size="sm" truncate>
            {playerWithRating(game.black, game.black_elo)}
          </Text>
        </Stack>
        <Badge color={resultColor(game.result)} variant="filled">
          {game.result === "1/2-1/2" ? "½-½" : game.result}
        </Badge>
      </Group>
      <Text size="xs" c="dimmed" mt={4} truncate>
        {[game.eco, game.event, game.date].filter(Boolean).join(" · ")}
      </Text>
    </Card>
  );
}

export function ReviewResultsStep({ back, open }: { back: () => void; open: (game: NormalizedGame) => void }) {
  const { t } = useTranslation();
  const games = useAtomValue(reviewGamesAtom);
  const [paging, setPaging] = useAtom(reviewPagingAtom);
  const [selected, setSelected] = useAtom(reviewSelectedGameAtom);
  const pages = Math.max(1, Math.ceil((paging.totalCount ?? 0) / paging.pageSize));

  return (
    <Stack data-testid="review-results">
      <Group justify="space-between">
        <Group gap="xs">
          <Title order={4}>{t("Review.Results")}</Title>
          {paging.totalCount ? (
            <Badge variant="light" data-testid="games-found">
              {paging.totalCount.toLocaleString()} {t("Review.GamesFound")}
            </Badge>
          ) : (
            <Badge variant="light" color="gray">
              {t("Review.NoResults")}
            </Badge>
          )}
        </Group>
        <Select
          w={100}
          size="xs"
          aria-label="Page size"
          data={PAGE_SIZES.map(String)}
          value={String(paging.pageSize)}
          onChange={(size) => size && setPaging((p) => ({ ...p, page: 1, pageSize: Number(size) }))}
          allowDeselect={false}
        />
      </Group>
      {games.length === 0 ? (
        <Stack align="center" gap={4} py="xl">
          <Text fw={600}>{t("Review.NoGamesFound")}</Text>
          <Text size="sm" c="dimmed">
            {t("Review.TryDifferentFilters")}
          </Text>
        </Stack>
      ) : (
        <SimpleGrid cols={{ base: 1, sm: 2, lg: 3 }} spacing="xs">
          {games.map((game) => (
            <GameCard
              key={game.id}
              game={game}
              selected={selected?.id === game.id}
              select={() => setSelected(game)}
              open={() => open(game)}
            />
          ))}
        </SimpleGrid>
      )}
      <Group justify="space-between">
        <Text size="sm" data-testid="review-page">
          {t("Review.Page")} {paging.page} / {pages}
        </Text>
        <Pagination
          size="sm"
          total={pages}
          value={paging.page}
          onChange={(page) => setPaging((p) => ({ ...p, page }))}
        />
      </Group>
      <Group justify="space-between">
        <Button variant="default" onClick={back}>
          {t("Review.BackToSearch")}
        </Button>
        <Button disabled={!selected} onClick={() => selected && open(selected)}>
          {t("Review.ContinueToReview")}
        </Button>
      </Group>
    </Stack>
  );
}

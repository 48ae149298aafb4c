// The generator's second step: the games of the page last loaded, to be chosen; games chosen on
// other pages stay chosen.
import {
  Alert,
  Badge,
  Button,
  Card,
  Checkbox,
  Group,
  Menu,
  Pagination,
  Select,
  SimpleGrid,
  Stack,
  Text,
  Title,
} from "@mantine/core";
import { IconChevronDown } from "@tabler/icons-react";
import { useAtom, useAtomValue } from "jotai";
import { useEffect, useMemo } from "react";
import { useTranslation } from "react-i18next";
import type { NormalizedGame } from "../../bindings";
import {
  colourFilterOf,
  generatorFiltersAtom,
  generatorGamesAtom,
  generatorPagingAtom,
  generatorSelectionAtom,
  passesColourFilter,
} from "../../state/puzzleGenerator";
import { PAGE_SIZES } from "../../state/review";
import { playerWithRating, resultColor } from "../review/reviewSearch";

function GameRow({ game, selected, toggle }: { game: NormalizedGame; selected: boolean; toggle: () => void }) {
  return (
    <Card
      withBorder
      padding="sm"
      onClick={toggle}
      data-game={game.id}
      data-selected={selected || undefined}
      style={{ cursor: "pointer", borderColor: selected ? "var(--mantine-primary-color-filled)" : undefined }}
    >
      <Group wrap="nowrap" gap="sm">
        <Checkbox checked={selected} onChange={toggle} onClick={(e) => e.stopPropagation()} aria-label={`${game.id}`} />
        <Stack gap={0} style={{ minWidth: 0, flex: 1 }}>
          <Text fw={600} size="sm" truncate>
            {playerWithRating(game.white, game.white_elo)} vs {playerWithRating(game.black, game.black_elo)}
          </Text>
          <Text size="xs" c="dimmed" truncate>
            {[game.eco, game.event, game.date].filter(Boolean).join(" · ")}
          </Text>
        </Stack>
        <Badge color={resultColor(game.result)} variant="filled">
          {game.result === "1/2-1/2" ? "½-½" : game.result}
        </Badge>
      </Group>
    </Card>
  );
}

export function SelectStep({ back, next }: { back: () => void; next: () => void }) {
  const { t } = useTranslation();
  const games = useAtomValue(generatorGamesAtom);
  const filters = useAtomValue(generatorFiltersAtom);
  const [paging, setPaging] = useAtom(generatorPagingAtom);
  const [selection, setSelection] = useAtom(generatorSelectionAtom);
  const colour = colourFilterOf(filters);
  const shown = useMemo(() => games.filter((g) => passesColourFilter(g, filters)), [games, filters]);
  const hidden = games.length - shown.length;
  const pages = Math.max(1, Math.ceil((paging.totalCount ?? 0) / paging.pageSize));
  const selectedShown = shown.filter((g) => selection.has(g.id)).length;

  // Chosen games that the colour filter hides leave the selection.
  useEffect(() => {
    if ([...selection.values()].every((g) => passesColourFilter(g, filters))) return;
    setSelection((s) => new Map([...s].filter(([, g]) => passesColourFilter(g, filters))));
  }, [selection, filters, setSelection]);

  const toggle = (game: NormalizedGame) =>
    setSelection((s) => {
      const next = new Map(s);
      if (next.has(game.id)) next.delete(game.id);
      else next.set(game.id, game);
      return next;
    });
  const selectShown = (on: boolean) =>
    setSelection((s) => {
      const next = new Map(s);
      for (const g of shown) {
        if (on) next.set(g.id, g);
        else next.delete(g.id);
      }
      return next;
    });

  return (
    <Stack data-testid="generator-select">
      <Group justify="space-between">
        <Group gap="xs">
          <Title order={4}>{t("PuzzleGen.SelectGames")}</Title>
          <Badge variant="light" data-testid="selected-count">
            {selection.size} {t("PuzzleGen.Selected")}
          </Badge>
        </Group>
        <Menu>
          <Menu.Target>
            <Button variant="default" size="xs" rightSection={<IconChevronDown size={14} />}>
              {t("PuzzleGen.SelectionActions")}
            </Button>
          </Menu.Target>
          <Menu.Dropdown>
            <Menu.Item onClick={() => selectShown(true)}>{t("PuzzleGen.SelectAllOnPage")}</Menu.Item>
            <Menu.Item onClick={() => selectShown(false)}>{t("PuzzleGen.DeselectAllOnPage")}</Menu.Item>
            <Menu.Item onClick={() => setSelection(new Map())}>
              {t("PuzzleGen.ClearAllSelection")} ({selection.size})
            </Menu.Item>
          </Menu.Dropdown>
        </Menu>
      </Group>
      <Text size="sm" c="dimmed">
        {shown.length} {t("PuzzleGen.GamesFound")}
        {hidden > 0 && ` (${hidden} ${t("PuzzleGen.FilteredByColour")})`}
      </Text>
      {colour && filters.userName && (
        <Alert color="blue">
          {t("PuzzleGen.ShowingGamesAs", {
            name: filters.userName,
            colour: t(colour === "white" ? "PuzzleGen.White" : "PuzzleGen.Black"),
          })}
        </Alert>
      )}
      {shown.length === 0 ? (
        <Stack align="center" gap={4} py="xl">
          <Text fw={600}>{t("PuzzleGen.NoGamesFound")}</Text>
          <Text size="sm" c="dimmed">
            {t("PuzzleGen.TryDifferentFilters")}
          </Text>
        </Stack>
      ) : (
        <SimpleGrid cols={{ base: 1, md: 2 }} spacing="xs">
          {shown.map((game) => (
            <GameRow key={game.id} game={game} selected={selection.has(game.id)} toggle={() => toggle(game)} />
          ))}
        </SimpleGrid>
      )}
      <Group justify="space-between">
        <Group gap="xs">
          <Select
            w={90}
            size="xs"
            aria-label="Page size"
            data={PAGE_SIZES.map(String)}
            value={String(paging.pageSize)}
            onChange={(size) => size && setPaging((p) => ({ ...p, page: 1, pageSize: Number(size) }))}
            allowDeselect={false}
          />
          <Text size="sm" data-testid="generator-page">
            {t("PuzzleGen.Page")} {paging.page} / {pages} •{selectedShown}/{shown.length}{" "}
            {t("PuzzleGen.SelectedOnPage")}
          </Text>
        </Group>
        <Pagination
          size="sm"
          total={pages}
          value={paging.page}
          onChange={(page) => setPaging((p) => ({ ...p, page }))}
        />
      </Group>
      <Group justify="space-between">
        <Button variant="default" onClick={back}>
          {t("PuzzleGen.BackToSearch")}
        </Button>
        <Button disabled={selection.size === 0} onClick={next}>
          {t("PuzzleGen.ConfigurePuzzles")} ({selection.size} {t("PuzzleGen.GamesSelected")})
        </Button>
      </Group>
    </Stack>
  );
}

// The selected game of a list: its tags, opening it on a board, deleting it, and its moves.
import { ActionIcon, Anchor, Divider, Group, Paper, SimpleGrid, Stack, Text, Tooltip } from "@mantine/core";
import { IconTrash, IconZoomCheck } from "@tabler/icons-react";
import { useNavigate } from "@tanstack/react-router";
import { useCallback, useState } from "react";
import { commands, type NormalizedGame } from "../../bindings";
import { databaseWritten } from "../../state/databaseCache";
import { gameHeaders, gameTabName } from "../../state/databaseView";
import { createTab } from "../../state/tabs";
import { askYesNo, openWithDefault } from "../../utils/shell";
import { unwrapResult } from "../../utils/unwrap";
import { siteService } from "../panels/HeaderEditor";
import { GamePreview } from "../notation/GamePreview";
import { resultText } from "./DataTable";

/** Opens the game in a new analysis tab and goes to the board. */
export function useOpenGame() {
  const navigate = useNavigate();
  return useCallback(
    async (game: NormalizedGame) => {
      try {
        await createTab({ type: "analysis", name: gameTabName(game), pgn: game.moves, headers: gameHeaders(game) });
      } catch {
        // A text the reader refuses is shown by it; no tab opens.
        return;
      }
      await navigate({ to: "/" });
    },
    [navigate],
  );
}

const shown = (text: string | null | undefined) => (!text || text === "?" || text === "Unknown" ? "" : text);

function Tags({ game }: { game: NormalizedGame }) {
  const service = siteService(game.site ?? "");
  const side = (name: string | null | undefined, elo: number | null | undefined, colour: string) => (
    <Stack gap={0}>
      <Text size="xs" c="dimmed">
        {colour}
      </Text>
      <Text fw={600} truncate>
        {name ?? "?"}
      </Text>
      <Text size="sm" c="dimmed">
        {elo ?? ""}
      </Text>
    </Stack>
  );
  return (
    <Stack gap="xs" data-game-tags>
      <Text fw={700} truncate>
        {shown(game.event) || "Unknown Event"}
        {game.round && game.round !== "?" ? `, round ${game.round}` : ""}
      </Text>
      <SimpleGrid cols={2} spacing="xs">
        {side(game.white, game.white_elo, "White")}
        {side(game.black, game.black_elo, "Black")}
      </SimpleGrid>
      <Group gap="md">
        {service ? (
          <Anchor size="sm" onClick={() => void openWithDefault(game.site)}>
            {service}
          </Anchor>
        ) : (
          <Text size="sm">{shown(game.site)}</Text>
        )}
        <Text size="sm">{game.date ?? ""}</Text>
        <Text size="sm" fw={600}>
          {resultText(game.result)}
        </Text>
      </Group>
    </Stack>
  );
}

export function GameCard({ game, file, reload }: { game: NormalizedGame; file: string; reload: () => void }) {
  const openGame = useOpenGame();
  const [deleting, setDeleting] = useState(false);

  async function remove() {
    const sure = await askYesNo(
      `Delete the game ${gameTabName(game)}? This action cannot be undone.`,
      "Delete game",
    ).catch(() => false);
    if (!sure) return;
    setDeleting(true);
    try {
      unwrapResult(await commands.deleteDbGame(file, game.id));
      databaseWritten(file);
      reload();
    } catch {
      // Shown by unwrapResult; the game stays in the list.
    } finally {
      setDeleting(false);
    }
  }

  return (
    <Paper withBorder p="sm" h="100%" data-game-card={game.id}>
      <Stack gap="xs">
        <Tags game={game} />
        <Divider />
        <Group gap="xs">
          <Tooltip label="Analyze game">
            <ActionIcon variant="default" aria-label="Analyze game" onClick={() => void openGame(game)}>
              <IconZoomCheck size={18} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label="Delete game">
            <ActionIcon color="red" aria-label="Delete game" loading={deleting} onClick={() => void remove()}>
              <IconTrash size={18} />
            </ActionIcon>
          </Tooltip>
        </Group>
        <Divider />
        <GamePreview pgn={game.moves} headers={gameHeaders(game)} showOpening />
      </Stack>
    </Paper>
  );
}

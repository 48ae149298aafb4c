// The chosen file on the files page: its name, kind and game count, its games, and the
// chosen game on a small board.
import { ActionIcon, Badge, Box, Group, Stack, Text, Title, Tooltip } from "@mantine/core";
import { IconEdit, IconEye } from "@tabler/icons-react";
import { useNavigate } from "@tanstack/react-router";
import { memo, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../bindings";
import { readHeaders } from "../../chess/pgn";
import type { GameHeaders } from "../../chess/tree";
import type { FileRecord } from "../../state/files";
import { unwrapResult } from "../../utils/unwrap";
import { GamePreview } from "../notation/GamePreview";
import { kindLabelKey, openGameInTab } from "./fileActions";
import { GameList } from "./GameList";

type Shown = { text: string; headers: GameHeaders };

// Memoised: the preview re-renders with every game title its list reads.
const ShownGame = memo(function ShownGame({ shown }: { shown: Shown }) {
  return <GamePreview pgn={shown.text} headers={shown.headers} />;
});

// Memoised, like the board below: the preview re-renders with every game title its list reads.
const PreviewHeader = memo(function PreviewHeader({
  file,
  selected,
  shown,
  edit,
}: {
  file: FileRecord;
  selected: number;
  shown: Shown | null;
  edit: () => void;
}) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const open = async () => {
    if (await openGameInTab(file, selected, shown?.text ?? "")) await navigate({ to: "/" });
  };
  return (
    <>
      <Group justify="space-between" wrap="nowrap">
        <Group gap="xs" wrap="nowrap" style={{ minWidth: 0 }}>
          <Title order={3} lineClamp={1}>
            {file.name}
          </Title>
          <Badge variant="light">{t(kindLabelKey(file.metadata.type))}</Badge>
        </Group>
        <Group gap={4} wrap="nowrap">
          <Tooltip label={t("Common.Open")}>
            <ActionIcon variant="default" aria-label={t("Common.Open")} onClick={() => void open()}>
              <IconEye size="1rem" />
            </ActionIcon>
          </Tooltip>
          <Tooltip label={t("Files.EditMetadata")}>
            <ActionIcon variant="default" aria-label={t("Files.EditMetadata")} onClick={edit}>
              <IconEdit size="1rem" />
            </ActionIcon>
          </Tooltip>
        </Group>
      </Group>
      {file.error && (
        <Text size="sm" c="red" data-file-error>
          {file.error}
        </Text>
      )}
      <Text size="sm" data-game-count>
        {file.numGames.toLocaleString(i18n.language.replace("_", "-"))} {t("Common.Games")}
      </Text>
    </>
  );
});

/** The chosen file; its game titles by number live here, read by its list. */
export function FilePreview({ file, edit }: { file: FileRecord; edit: () => void }) {
  const [games, setGames] = useState<Map<number, string>>(new Map());
  const [selected, setSelected] = useState(0);
  const [shown, setShown] = useState<Shown | null>(null);
  useEffect(() => {
    let live = true;
    setShown(null);
    void (async () => {
      try {
        const [text] = unwrapResult(await commands.readGames(file.path, selected, selected));
        if (text === undefined) return;
        const headers = readHeaders(unwrapResult(await commands.lexPgn(text)));
        if (live) setShown({ text, headers });
      } catch {
        // Shown by unwrapResult.
      }
    })();
    return () => {
      live = false;
    };
  }, [file.path, selected]);

  return (
    <Stack h="100%" gap="xs" data-file-preview={file.path}>
      <PreviewHeader file={file} selected={selected} shown={shown} edit={edit} />
      <Box style={{ flex: 1, minHeight: 120 }}>
        <GameList
          games={games}
          setGames={setGames}
          setSelected={setSelected}
          total={file.numGames}
          path={file.path}
          selected={selected}
        />
      </Box>
      <Box h="55%" style={{ overflowY: "auto" }}>
        {/* The board is as wide as it is high: narrow enough that its moves stay in view. */}
        <Box mx="auto" style={{ width: "min(100%, 40vh)" }}>
          {shown && <ShownGame shown={shown} />}
        </Box>
      </Box>
    </Stack>
  );
}

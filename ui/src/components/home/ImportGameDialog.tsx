import {
  Button,
  Checkbox,
  CloseButton,
  Divider,
  Group,
  Modal,
  Radio,
  Stack,
  Text,
  Textarea,
  TextInput,
} from "@mantine/core";
import { Chess } from "chessops/chess";
import { makeFen, parseFen } from "chessops/fen";
import { useSetAtom } from "jotai";
import { type KeyboardEvent, useState } from "react";
import { useTranslation } from "react-i18next";
import { readPgn, type SkippedMove } from "../../chess/pgn";
import { pgnOfLink } from "../../online/gameLinks";
import { defaultTree, gameTitle, type GameTree } from "../../chess/tree";
import { createFile, type FileKind } from "../../state/files";
import { loadDirs } from "../../state/dirs";
import { holdSaves } from "../../state/gameFiles";
import { storeTreeForTab } from "../../state/gameStore";
import type { FileRecord, TabRecord } from "../../state/records";
import { tabsAtom } from "../../state/settings";
import { failureText, readTextFile } from "../../utils/fs";
import { readFirstGame } from "../../utils/openFile";
import { positionErrorKey } from "../../utils/positionError";
import { chooseFile } from "../../utils/shell";
import { unwrapResult } from "../../utils/unwrap";
import { FileKindCards } from "../files/FileKindCards";

// The board image joins these modes with the training pages; each mode is a card, its fields,
// a readiness rule and an importer.
const MODES = ["PGN", "Link", "FEN"] as const;
type Mode = (typeof MODES)[number];
const MODE_LABELS: Record<Mode, string> = { PGN: "PGN", Link: "Online", FEN: "FEN" };

/** A game ready for the tab; `file` links the tab to the game's PGN file. */
export type ImportedGame = { tree: GameTree; skipped: SkippedMove[]; name: string; file?: FileRecord };

/** The last path component, without ".pgn". */
export function fileBaseName(path: string): string {
  return path
    .split(/[/\\]/)
    .pop()!
    .replace(/\.pgn$/, "");
}

/** A FEN's position as a fresh game, or the translation key of what is wrong with it. */
export function gameFromFen(text: string): { tree: GameTree } | { error: string } {
  const setup = parseFen(text.trim());
  if (setup.isErr) return { error: positionErrorKey(setup.error) };
  const pos = Chess.fromSetup(setup.value);
  if (pos.isErr) return { error: positionErrorKey(pos.error) };
  const fen = makeFen(pos.value.toSetup());
  const tree = defaultTree(fen);
  tree.headers.fen = fen;
  return { tree };
}

/** Imports a game into the new tab that opened it, which becomes an analysis tab. */
export function ImportGameDialog({ tab, opened, onClose }: { tab: TabRecord; opened: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const setTabs = useSetAtom(tabsAtom);
  const [mode, setMode] = useState<Mode>("PGN");
  const [pgnText, setPgnText] = useState("");
  const [filePath, setFilePath] = useState<string | null>(null);
  const [fileName, setFileName] = useState("");
  const [saveToCollection, setSaveToCollection] = useState(false);
  const [fileNameError, setFileNameError] = useState("");
  const [fileKind, setFileKind] = useState<FileKind>("game");
  const [link, setLink] = useState("");
  const [linkError, setLinkError] = useState("");
  const [fen, setFen] = useState("");
  const [fenError, setFenError] = useState("");
  const [busy, setBusy] = useState(false);

  const ready = {
    PGN: pgnText.trim() !== "" || filePath !== null,
    Link: link.trim() !== "",
    FEN: fen.trim() !== "",
  }[mode];

  const pickFile = async () => {
    const path = await chooseFile([{ name: "PGN file", extensions: ["pgn"] }]).catch(() => null);
    if (typeof path !== "string") return;
    setFilePath(path);
    setFileName(fileBaseName(path));
  };

  /** A new file of the user's collection holding the pasted text, or every game of the chosen
   * file; the tab shows its first game, linked to the new file. */
  const saveCopy = async (): Promise<ImportedGame | null> => {
    const pgn =
      filePath === null
        ? pgnText
        : await readTextFile(filePath).catch((e: unknown) =>
            unwrapResult<string>({ status: "error", error: failureText(e) }),
          );
    const { documentDir } = await loadDirs();
    const created = await createFile(fileName, fileKind, pgn, documentDir);
    if (created.status === "error") {
      setFileNameError(created.error);
      return null;
    }
    setFileNameError("");
    const { text, file } = await readFirstGame(created.data.path, created.data.name);
    const { tree, skipped } = await readPgn(text);
    return { tree, skipped, name: gameTitle(tree.headers), file: { ...file, metadata: created.data.metadata } };
  };

  const importers: Record<Mode, () => Promise<ImportedGame | null>> = {
    async PGN() {
      if (saveToCollection) return saveCopy();
      if (filePath !== null) {
        const { text, file } = await readFirstGame(filePath, fileName);
        const { tree, skipped } = await readPgn(text);
        return { tree, skipped, name: gameTitle(tree.headers), file };
      }
      const { tree, skipped } = await readPgn(pgnText);
      return { tree, skipped, name: gameTitle(tree.headers) };
    },
    async Link() {
      const read = await pgnOfLink(link);
      if (read === null) return null;
      if ("error" in read) {
        setLinkError(read.error);
        return null;
      }
      setLinkError("");
      const { tree, skipped } = await readPgn(read.pgn);
      return { tree, skipped, name: gameTitle(tree.headers) };
    },
    async FEN() {
      const read = gameFromFen(fen);
      if ("error" in read) {
        setFenError(t(read.error));
        return null;
      }
      setFenError("");
      return { tree: read.tree, skipped: [], name: "Analysis Board" };
    },
  };

  const runImport = async () => {
    if (!ready || busy) return;
    setBusy(true);
    try {
      const game = await importers[mode]();
      if (!game) return;
      storeTreeForTab(tab.value, game.tree);
      holdSaves(tab.value, game.skipped);
      const link = game.file ? { file: game.file } : {};
      setTabs((tabs) =>
        tabs.map((t) =>
          t.value === tab.value ? { ...t, ...link, name: game.name, type: "analysis", gameNumber: 0 } : t,
        ),
      );
    } catch {
      // Shown where it failed (unwrapResult); the tab stays a new tab.
    } finally {
      setBusy(false);
    }
  };
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === "Enter") void runImport();
  };

  return (
    <Modal opened={opened} onClose={onClose} title="Import game" size="lg" centered>
      <Stack>
        <Radio.Group value={mode} onChange={(value) => setMode(value as Mode)}>
          <Group grow>
            {MODES.map((m) => (
              <Radio.Card key={m} value={m} p="sm" radius="md">
                <Text ta="center" fw={600}>
                  {MODE_LABELS[m]}
                </Text>
              </Radio.Card>
            ))}
          </Group>
        </Radio.Group>

        {mode === "PGN" && (
          <>
            <TextInput
              label="PGN file"
              description="Click to select a PGN file."
              readOnly
              value={filePath ?? ""}
              disabled={pgnText !== ""}
              onClick={() => void pickFile()}
              style={{ cursor: "pointer" }}
              rightSection={
                filePath !== null && (
                  <CloseButton
                    aria-label="Clear file"
                    onClick={(e) => {
                      e.stopPropagation();
                      setFilePath(null);
                      setFileName("");
                    }}
                  />
                )
              }
            />
            <Divider label="OR" labelPosition="center" />
            <Textarea
              label="PGN game"
              rows={8}
              data-autofocus
              value={pgnText}
              disabled={filePath !== null}
              onChange={(e) => setPgnText(e.currentTarget.value)}
            />
            <Checkbox
              label="Save to collection"
              checked={saveToCollection}
              onChange={(e) => setSaveToCollection(e.currentTarget.checked)}
            />
            {saveToCollection && (
              <>
                <TextInput
                  label={t("Common.Name")}
                  placeholder="Enter your filename"
                  required
                  value={fileName}
                  error={fileNameError || undefined}
                  onChange={(e) => setFileName(e.currentTarget.value)}
                />
                <FileKindCards value={fileKind} onChange={setFileKind} />
              </>
            )}
          </>
        )}
        {mode === "Link" && (
          <TextInput
            label="Game URL (lichess or chess.com)"
            data-autofocus
            value={link}
            error={linkError || undefined}
            onChange={(e) => setLink(e.currentTarget.value)}
            onKeyDown={onEnter}
          />
        )}
        {mode === "FEN" && (
          <TextInput
            label="FEN"
            data-autofocus
            value={fen}
            error={fenError || undefined}
            onChange={(e) => setFen(e.currentTarget.value)}
            onKeyDown={onEnter}
          />
        )}

        <Button fullWidth loading={busy} disabled={!ready} onClick={() => void runImport()}>
          {busy ? "Importing..." : "Import"}
        </Button>
      </Stack>
    </Modal>
  );
}

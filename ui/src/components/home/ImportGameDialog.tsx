import {
  Alert,
  Button,
  Checkbox,
  CloseButton,
  Divider,
  Group,
  Loader,
  Modal,
  Radio,
  SegmentedControl,
  Stack,
  Text,
  Textarea,
  TextInput,
} from "@mantine/core";
import { Chess } from "chessops/chess";
import { makeFen, parseFen } from "chessops/fen";
import { useSetAtom } from "jotai";
import { type KeyboardEvent, useEffect, useRef, useState } from "react";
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
import { rotatePlacement } from "../../state/live";
import { detectPositionInImage, imageToPngBytes } from "../../utils/imageBytes";
import { ImageDropZone } from "./ImageDropZone";

// Each mode is a card, its fields, a readiness rule and an importer.
const MODES = ["PGN", "Link", "FEN", "Image"] as const;
type Mode = (typeof MODES)[number];
const MODE_LABELS: Record<Mode, string> = { PGN: "PGN", Link: "Online", FEN: "FEN", Image: "Image" };

type Detected = { placement: string; confidence: number; warnings: string[] };

/** The image source: a picture recognised by the core, the side to move and the board's
 * bottom set by the user. Each image's answer carries its number: an answer for an earlier
 * image, or one that arrives after the dialog closed, is dropped. */
function useImageSource(opened: boolean) {
  const [detecting, setDetecting] = useState(false);
  const [detected, setDetected] = useState<Detected | null>(null);
  const [error, setError] = useState("");
  const [side, setSide] = useState<"w" | "b">("w");
  const [orientation, setOrientation] = useState<"white" | "black">("white");
  const sequence = useRef(0);
  useEffect(() => {
    if (opened) return;
    sequence.current += 1;
    setDetecting(false);
    setDetected(null);
    setError("");
    setSide("w");
    setOrientation("white");
  }, [opened]);

  const take = async (file: File) => {
    const mine = ++sequence.current;
    const current = () => mine === sequence.current;
    setDetecting(true);
    setError("");
    setDetected(null);
    try {
      const bytes = await imageToPngBytes(file);
      if (!current()) return;
      const answer = await detectPositionInImage(bytes);
      if (!current()) return;
      if (answer.status === "error") setError(answer.error);
      else
        setDetected({
          placement: answer.data.fen,
          confidence: answer.data.confidence,
          warnings: answer.data.validation_warnings,
        });
    } catch (e) {
      if (current()) setError((e instanceof Error ? e.message : String(e)) || "Detection failed");
    } finally {
      if (current()) setDetecting(false);
    }
  };
  const shown = detected && (orientation === "black" ? rotatePlacement(detected.placement) : detected.placement);
  return { detecting, detected, shown, error, side, setSide, orientation, setOrientation, take };
}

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
  const image = useImageSource(opened);
  const [imageFenError, setImageFenError] = useState("");

  const ready = {
    PGN: pgnText.trim() !== "" || filePath !== null,
    Link: link.trim() !== "",
    FEN: fen.trim() !== "",
    Image: image.shown !== null && !image.detecting,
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
    async Image() {
      if (!image.shown) return null;
      const read = gameFromFen(`${image.shown.trim()} ${image.side} - - 0 1`);
      if ("error" in read) {
        setImageFenError(t(read.error));
        return null;
      }
      setImageFenError("");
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

        {mode === "Image" && (
          <Stack gap="sm" data-testid="image-source">
            <ImageDropZone onImage={(file) => void image.take(file)} />
            {image.detecting && <Loader size="sm" data-testid="image-detecting" />}
            {image.error && (
              <Alert color="red" data-testid="image-error">
                {image.error}
              </Alert>
            )}
            {image.detected && image.shown && (
              <Stack gap="xs">
                <Text>{`Detected position (${Math.round(image.detected.confidence * 100)}% confidence)`}</Text>
                <Text ff="monospace" data-testid="image-placement">
                  {image.shown}
                </Text>
                <Group>
                  <Stack gap={2}>
                    <Text size="sm">Side to move</Text>
                    <SegmentedControl
                      value={image.side}
                      onChange={(v) => image.setSide(v as "w" | "b")}
                      data={[
                        { value: "w", label: "White" },
                        { value: "b", label: "Black" },
                      ]}
                    />
                  </Stack>
                  <Stack gap={2}>
                    <Text size="sm">Board orientation</Text>
                    <SegmentedControl
                      value={image.orientation}
                      onChange={(v) => image.setOrientation(v as "white" | "black")}
                      data={[
                        { value: "white", label: "White bottom" },
                        { value: "black", label: "Black bottom" },
                      ]}
                    />
                  </Stack>
                </Group>
                {image.detected.warnings.length > 0 && (
                  <Alert color="yellow">{`${image.detected.warnings.join(". ")}. Position may need manual correction.`}</Alert>
                )}
                {imageFenError && (
                  <Text c="red" size="sm">
                    {imageFenError}
                  </Text>
                )}
              </Stack>
            )}
          </Stack>
        )}

        <Button fullWidth loading={busy} disabled={!ready} onClick={() => void runImport()}>
          {busy ? "Importing..." : "Import"}
        </Button>
      </Stack>
    </Modal>
  );
}

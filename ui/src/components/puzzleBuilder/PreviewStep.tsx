// The puzzle as it will be stored, and its saving.
import { Alert, Badge, Button, Group, Stack, Text, Title } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useSetAtom } from "jotai";
import { useState } from "react";
import { commands } from "../../bindings";
import { puzzleListVersionAtom, puzzleDbTitle } from "../../state/puzzleDatabases";
import { puzzleDbAtom } from "../../state/settings";
import { createTab } from "../../state/tabs";
import { type PuzzleMetadata, puzzleRecord, sanLine } from "./builder";
import { LineText, StillBoard } from "./PuzzleBoards";

const fileTitle = (path: string | null) => (path ? puzzleDbTitle(path.split("/").pop() ?? "") : null);

export function PreviewStep({
  tabId,
  fen,
  line,
  metadata,
  onBack,
  onAnother,
}: {
  tabId: string;
  fen: string;
  line: readonly string[];
  metadata: PuzzleMetadata;
  onBack: () => void;
  onAnother: () => void;
}) {
  const bumpVersion = useSetAtom(puzzleListVersionAtom);
  const setPuzzleDb = useSetAtom(puzzleDbAtom);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const target = metadata.targetDatabase;
  const name = fileTitle(target);

  const save = async () => {
    if (!target) return;
    setError(null);
    setSaving(true);
    try {
      const answer = await commands.insertPuzzle(target, puzzleRecord(fen, line, metadata));
      if (answer.status === "error") {
        setError(answer.error);
        return;
      }
      setSaved(answer.data);
      bumpVersion((v) => v + 1);
      notifications.show({
        title: "Puzzle saved",
        message: `Puzzle #${answer.data} has been added to your database`,
        color: "green",
      });
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : "Failed to save puzzle");
    } finally {
      setSaving(false);
    }
  };

  const play = () => {
    if (target) setPuzzleDb(target);
    createTab({ name: "Puzzles", type: "puzzles" });
  };

  return (
    <Group align="flex-start" wrap="wrap" gap="lg">
      <StillBoard tabId={tabId} fen={fen} arrow={line[0]} />
      <Stack style={{ flex: "1 1 300px" }} maw={480} data-testid="builder-preview">
        <Group justify="space-between">
          <Title order={4}>Puzzle Preview</Title>
          <Badge>Rating: {metadata.rating}</Badge>
        </Group>
        {metadata.title && <Text fw={600}>{metadata.title}</Text>}
        <Stack gap={2}>
          <Text size="sm" fw={500}>
            Starting Position (FEN)
          </Text>
          <Text size="xs" ff="monospace" data-testid="builder-fen">
            {fen}
          </Text>
        </Stack>
        <Stack gap={2}>
          <Text size="sm" fw={500}>
            Solution ({line.length} moves)
          </Text>
          <LineText fen={fen} sans={sanLine(fen, line)} colour="green" />
        </Stack>
        {metadata.themes.length > 0 && (
          <Stack gap={2}>
            <Text size="sm" fw={500}>
              Themes
            </Text>
            <Group gap={4}>
              {metadata.themes.map((theme) => (
                <Badge key={theme} variant="light">
                  {theme}
                </Badge>
              ))}
            </Group>
          </Stack>
        )}
        {metadata.notes && (
          <Stack gap={2}>
            <Text size="sm" fw={500}>
              Notes
            </Text>
            <Text size="sm">{metadata.notes}</Text>
          </Stack>
        )}
        <Stack gap={2}>
          <Text size="sm" fw={500}>
            Target Database
          </Text>
          <Text size="sm">{name ?? "Not selected"}</Text>
        </Stack>
        {error && (
          <Alert color="red" data-testid="builder-error">
            {error}
          </Alert>
        )}
        {saved !== null ? (
          <>
            <Alert color="green" title="Puzzle Saved!" data-testid="builder-saved" data-puzzle-id={saved}>
              Your puzzle (ID: {saved}) has been saved successfully to &quot;{name}&quot;.
            </Alert>
            <Group>
              <Button variant="default" onClick={onAnother}>
                Create Another
              </Button>
              <Button onClick={play}>Play Puzzles</Button>
            </Group>
          </>
        ) : (
          <Group justify="space-between">
            <Button variant="default" onClick={onBack}>
              Back
            </Button>
            <Button loading={saving} onClick={() => void save()}>
              Save Puzzle
            </Button>
          </Group>
        )}
      </Stack>
    </Group>
  );
}

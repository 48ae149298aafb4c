// The puzzle's details and the database to save it into, which may be created here.
import {
  Alert,
  Button,
  Chip,
  Group,
  MultiSelect,
  Select,
  Stack,
  Text,
  Textarea,
  TextInput,
  Title,
} from "@mantine/core";
import { useAtom } from "jotai";
import { useEffect, useState } from "react";
import { commands, type PuzzleDatabaseInfo } from "../../bindings";
import {
  listPuzzleDatabases,
  newPuzzleDatabasePath,
  puzzleDbTitle,
  puzzleListVersionAtom,
} from "../../state/puzzleDatabases";
import { DIFFICULTIES, type PuzzleMetadata, THEMES } from "./builder";

export function MetadataStep({
  metadata,
  onChange,
  onBack,
  onReview,
}: {
  metadata: PuzzleMetadata;
  onChange: (metadata: PuzzleMetadata) => void;
  onBack: () => void;
  onReview: () => void;
}) {
  const [version, setVersion] = useAtom(puzzleListVersionAtom);
  const [databases, setDatabases] = useState<PuzzleDatabaseInfo[]>([]);
  const [naming, setNaming] = useState(false);
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const set = (change: Partial<PuzzleMetadata>) => onChange({ ...metadata, ...change });

  useEffect(() => {
    let live = true;
    void listPuzzleDatabases().then((list) => live && setDatabases(list));
    return () => {
      live = false;
    };
  }, [version]);

  const create = async () => {
    setError(null);
    setCreating(true);
    try {
      const checked = await newPuzzleDatabasePath(name);
      if (!checked.ok) {
        setError(checked.error);
        return;
      }
      const created = await commands.createPuzzleDatabase(checked.path);
      if (created.status === "error") {
        setError(created.error);
        return;
      }
      setVersion((v) => v + 1);
      set({ targetDatabase: checked.path });
      setNaming(false);
      setName("");
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : "Failed to create database");
    } finally {
      setCreating(false);
    }
  };

  // A target just created is offered before the reloaded list has it.
  const options = databases.map((db) => ({ value: db.path, label: puzzleDbTitle(db.title) }));
  if (metadata.targetDatabase && !options.some((o) => o.value === metadata.targetDatabase))
    options.push({
      value: metadata.targetDatabase,
      label: puzzleDbTitle(metadata.targetDatabase.split("/").pop() ?? ""),
    });

  return (
    <Stack maw={600} data-testid="builder-metadata">
      <Title order={4}>Puzzle Details</Title>
      <TextInput
        label="Title (optional)"
        placeholder="e.g., Knight fork on f7"
        value={metadata.title}
        onChange={(e) => set({ title: e.currentTarget.value })}
      />
      <Stack gap={4}>
        <Text size="sm" fw={500}>
          Difficulty Rating
        </Text>
        <Chip.Group value={String(metadata.rating)} onChange={(v) => set({ rating: Number(v) })}>
          <Group gap="xs">
            {DIFFICULTIES.map((d) => (
              <Chip key={d.value} value={String(d.value)}>
                {d.label}
              </Chip>
            ))}
          </Group>
        </Chip.Group>
      </Stack>
      <MultiSelect
        label="Themes"
        placeholder="Select puzzle themes"
        data={[...THEMES]}
        value={metadata.themes}
        onChange={(themes) => set({ themes })}
        searchable
        clearable
      />
      <Textarea
        label="Notes (optional)"
        placeholder="Additional notes about this puzzle..."
        minRows={3}
        autosize
        value={metadata.notes}
        onChange={(e) => set({ notes: e.currentTarget.value })}
      />
      {!naming && (
        <Select
          label="Target Database *"
          placeholder="Select a puzzle database"
          data={options}
          value={metadata.targetDatabase}
          onChange={(targetDatabase) => set({ targetDatabase })}
          searchable
          clearable
        />
      )}
      {naming ? (
        <Stack gap="xs" data-testid="builder-new-database">
          <TextInput
            label="New database name"
            placeholder="My Custom Puzzles"
            value={name}
            onChange={(e) => setName(e.currentTarget.value)}
          />
          {error && (
            <Alert color="red" data-testid="builder-error">
              {error}
            </Alert>
          )}
          <Group gap="xs">
            <Button disabled={name.trim() === ""} loading={creating} onClick={() => void create()}>
              Create
            </Button>
            <Button
              variant="default"
              onClick={() => {
                setNaming(false);
                setError(null);
              }}
            >
              Cancel
            </Button>
          </Group>
        </Stack>
      ) : (
        <Button variant="light" onClick={() => setNaming(true)} w="fit-content">
          Create New Database
        </Button>
      )}
      {!metadata.targetDatabase && (
        <Alert color="yellow">Please select or create a puzzle database to save your puzzle.</Alert>
      )}
      <Group justify="space-between">
        <Button variant="default" onClick={onBack}>
          Back
        </Button>
        <Button disabled={!metadata.targetDatabase} onClick={onReview}>
          Review & Save
        </Button>
      </Group>
    </Stack>
  );
}

// The FEN of the current position as a field that also finds opening positions by name;
// a submitted FEN starts the tab's game again from it.
import { Combobox, InputBase, ScrollArea, Text, useCombobox } from "@mantine/core";
import { parseFen } from "chessops/fen";
import { useContext, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useStore } from "zustand";
import { commands, type OutOpening } from "../../bindings";
import { nodeAtPath } from "../../chess/tree";
import { type TreeStore, TreeStoreContext } from "../../state/gameStore";
import { positionErrorKey } from "../../utils/positionError";
import { mayReplaceGame } from "./replaceGame";

const openingSearches = new Map<string, Promise<OutOpening[]>>();

/** The openings whose names match the text, asked once per text for the run. */
export function searchOpenings(text: string): Promise<OutOpening[]> {
  let search = openingSearches.get(text);
  if (!search) {
    search = commands.searchOpeningName(text).then((answer) => (answer.status === "ok" ? answer.data : []));
    openingSearches.set(text, search);
  }
  return search;
}

/** The FEN a text submits, or the translation key of why it does not read. */
export function readFenText(text: string): { fen: string } | { error: string } {
  const fen = text.trim();
  const setup = parseFen(fen);
  return setup.isOk ? { fen } : { error: positionErrorKey(setup.error) };
}

/** Starts the game again from `fen` with the current headers, once the user allows dropping
 * its moves. Found openings are positions of standard chess, as every typed FEN is here: no
 * variant is kept. False when declined. */
export async function submitFen(store: TreeStore, fen: string): Promise<boolean> {
  if (fen !== store.getState().root.fen.trim() && !(await mayReplaceGame(store))) return false;
  const headers = { ...store.getState().headers, fen };
  delete headers.variant;
  store.getState().setHeaders(headers);
  return true;
}

export function FenField({ label }: { label?: string }) {
  const { t } = useTranslation();
  const store = useContext(TreeStoreContext)!;
  const fen = useStore(store, (s) => nodeAtPath(s.root, s.position).fen);
  const [text, setText] = useState(fen);
  const [error, setError] = useState<string | null>(null);
  const [found, setFound] = useState<OutOpening[]>([]);
  const combobox = useCombobox({ onDropdownClose: () => combobox.resetSelectedOption() });

  useEffect(() => {
    setText(fen);
    setError(null);
  }, [fen]);

  useEffect(() => {
    let live = true;
    const query = text.trim();
    if (query === "" || query === fen) return setFound([]);
    searchOpenings(query).then((openings) => live && setFound(openings));
    return () => {
      live = false;
    };
  }, [text, fen]);

  const submit = async (value: string) => {
    combobox.closeDropdown();
    const read = readFenText(value);
    if ("error" in read) return setError(read.error);
    setError(null);
    setText(read.fen);
    if (!(await submitFen(store, read.fen))) setText(fen);
  };

  const typed = text.trim();
  const options = found.map((opening) => (
    <Combobox.Option value={opening.fen} key={`${opening.name}\n${opening.fen}`}>
      <Text size="sm">{opening.name}</Text>
      <Text size="xs" c="dimmed">
        {opening.fen}
      </Text>
    </Combobox.Option>
  ));
  if (typed !== "" && !found.some((opening) => opening.fen === typed))
    options.push(
      <Combobox.Option value={typed} key={`typed\n${typed}`}>
        <Text size="sm">{typed}</Text>
      </Combobox.Option>,
    );

  return (
    <Combobox store={combobox} onOptionSubmit={(value) => void submit(value)}>
      <Combobox.Target>
        <InputBase
          label={label}
          aria-label="FEN"
          placeholder="Enter FEN"
          value={text}
          error={error ? t(error) : undefined}
          data-testid="fen-field"
          onChange={(e) => {
            setText(e.currentTarget.value);
            setError(null);
            combobox.openDropdown();
            combobox.updateSelectedOptionIndex();
          }}
          onClick={() => combobox.openDropdown()}
          onBlur={() => {
            combobox.closeDropdown();
            setText(fen);
          }}
          onKeyDown={(e) => {
            const enter = e.nativeEvent.code === "Enter" || e.nativeEvent.code === "NumpadEnter" || e.key === "Enter";
            const choosing = combobox.dropdownOpened && combobox.getSelectedOptionIndex() !== -1;
            if (enter && !choosing) {
              e.preventDefault();
              void submit(text);
            }
          }}
        />
      </Combobox.Target>
      <Combobox.Dropdown hidden={options.length === 0}>
        <Combobox.Options>
          <ScrollArea.Autosize mah={200} type="scroll">
            {options}
          </ScrollArea.Autosize>
        </Combobox.Options>
      </Combobox.Dropdown>
    </Combobox>
  );
}

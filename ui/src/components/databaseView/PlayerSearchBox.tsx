// A player of one database, found by a part of the name: the field that every player filter
// and the merge tool use.
import { Combobox, InputBase, useCombobox } from "@mantine/core";
import { IconSearch } from "@tabler/icons-react";
import { type ReactNode, useEffect, useRef, useState } from "react";
import { commands, type Player } from "../../bindings";
import { queryPlayers } from "../../state/databaseView";
import { unwrapResult } from "../../utils/unwrap";

const SUGGESTIONS = 5;

export function PlayerSearchBox({
  label,
  value,
  file,
  rightSection,
  placeholder,
  setValue,
}: {
  label: string;
  /** The text of the empty field; the label by default. */
  placeholder?: string;
  value: number | undefined;
  file: string;
  rightSection?: ReactNode;
  setValue: (id: number | undefined) => void;
}) {
  const combobox = useCombobox();
  const [text, setText] = useState("");
  const [found, setFound] = useState<Player[]>([]);
  // Only the answer to the latest text is shown: answers may arrive out of order.
  const asked = useRef(0);
  // The id whose name the field shows, so that a chosen player is not asked again.
  const named = useRef<number | undefined>(undefined);

  useEffect(() => {
    if (value === undefined || value === named.current) return;
    let live = true;
    (async () => {
      try {
        const player = unwrapResult(await commands.getPlayer(file, value));
        if (!live) return;
        named.current = value;
        setText(player?.name ?? "");
      } catch {
        // Shown by unwrapResult; the text stays.
      }
    })();
    return () => {
      live = false;
    };
  }, [file, value]);

  async function typed(next: string) {
    setText(next);
    const call = ++asked.current;
    if (next.trim() === "") {
      named.current = undefined;
      setValue(undefined);
      setFound([]);
      return;
    }
    const exact = found.find((p) => p.name === next);
    if (exact) {
      named.current = exact.id;
      setValue(exact.id);
    }
    try {
      const page = await queryPlayers(file, {
        name: next,
        range: null,
        options: { skipCount: true, page: 1, pageSize: SUGGESTIONS, sort: "elo", direction: "asc" },
      });
      if (call === asked.current) setFound(page.data);
    } catch {
      // Shown by queryPlayers.
    }
  }

  return (
    <Combobox
      store={combobox}
      onOptionSubmit={(id) => {
        const player = found.find((p) => String(p.id) === id);
        if (player) {
          named.current = player.id;
          setText(player.name ?? "");
          setValue(player.id);
        }
        combobox.closeDropdown();
      }}
    >
      <Combobox.Target>
        <InputBase
          flex={1}
          aria-label={label}
          placeholder={placeholder ?? label}
          leftSection={<IconSearch size={16} />}
          rightSection={rightSection}
          rightSectionPointerEvents="all"
          value={text}
          data-player-search={label}
          onChange={(e) => {
            combobox.openDropdown();
            void typed(e.currentTarget.value);
          }}
          onFocus={() => combobox.openDropdown()}
          onBlur={() => combobox.closeDropdown()}
        />
      </Combobox.Target>
      {found.length > 0 && (
        <Combobox.Dropdown>
          <Combobox.Options>
            {found.map((p) => (
              <Combobox.Option key={p.id} value={String(p.id)}>
                {p.name}
              </Combobox.Option>
            ))}
          </Combobox.Options>
        </Combobox.Dropdown>
      )}
    </Combobox>
  );
}

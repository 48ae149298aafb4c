import { Combobox, InputBase, useCombobox } from "@mantine/core";
import { useEffect, useState } from "react";
import { commands, type Player, type PlayerSort } from "../../bindings";

/** A player of one database, found by a part of the name. */
export function PlayerSearchBox({
  file,
  label,
  onChange,
  placeholder,
  suggestions = { count: 10, sort: "name" },
}: {
  file: string;
  label: string;
  onChange: (player: Player | null) => void;
  placeholder?: string;
  /** How many players are offered, in which order (by rating: the strongest first). */
  suggestions?: { count: number; sort: PlayerSort };
}) {
  const combobox = useCombobox();
  const [text, setText] = useState("");
  const [found, setFound] = useState<Player[]>([]);

  useEffect(() => {
    let current = true;
    const timer = setTimeout(async () => {
      const result = await commands.getPlayers(file, {
        options: {
          skipCount: true,
          page: 1,
          pageSize: suggestions.count,
          sort: suggestions.sort,
          direction: suggestions.sort === "elo" ? "desc" : "asc",
        },
        name: text === "" ? null : text,
        range: null,
      });
      if (current) setFound(result.status === "ok" ? result.data.data : []);
    }, 200);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [file, text, suggestions.count, suggestions.sort]);

  return (
    <Combobox
      store={combobox}
      onOptionSubmit={(id) => {
        const player = found.find((p) => String(p.id) === id) ?? null;
        setText(player?.name ?? "");
        onChange(player);
        combobox.closeDropdown();
      }}
    >
      <Combobox.Target>
        <InputBase
          label={label}
          placeholder={placeholder}
          value={text}
          onChange={(e) => {
            setText(e.currentTarget.value);
            onChange(null);
            combobox.openDropdown();
          }}
          onFocus={() => combobox.openDropdown()}
          onBlur={() => combobox.closeDropdown()}
        />
      </Combobox.Target>
      <Combobox.Dropdown>
        <Combobox.Options>
          {found.map((p) => (
            <Combobox.Option key={p.id} value={String(p.id)}>
              {p.name}
            </Combobox.Option>
          ))}
        </Combobox.Options>
      </Combobox.Dropdown>
    </Combobox>
  );
}

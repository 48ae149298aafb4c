import { ActionIcon, Group, Kbd, Text } from "@mantine/core";
import { IconCheck, IconX } from "@tabler/icons-react";
import { useEffect, useState } from "react";
import { isModifier, normalizeKey } from "../state/keybinds";

/** Records the keys pressed next, in the order first pressed, for one binding. */
export function KeybindRecorder({ onConfirm, onCancel }: { onConfirm: (keys: string) => void; onCancel: () => void }) {
  const [keys, setKeys] = useState<string[]>([]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const key = normalizeKey(e.code);
      setKeys((now) => (key === "" || now.includes(key) ? now : [...now, key]));
    };
    // Captured before every other listener of the document.
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  // A binding needs a key besides its modifiers.
  const complete = keys.some((k) => !isModifier(k));
  return (
    <Group gap="xs" wrap="nowrap">
      <Text size="sm" data-testid="recorded-keys">
        {keys.length === 0 ? "Press any key" : <Kbd>{keys.join("+")}</Kbd>}
      </Text>
      <ActionIcon variant="subtle" color="gray" aria-label="Cancel" onClick={onCancel}>
        <IconX size="1rem" />
      </ActionIcon>
      <ActionIcon variant="subtle" aria-label="Confirm" disabled={!complete} onClick={() => onConfirm(keys.join("+"))}>
        <IconCheck size="1rem" />
      </ActionIcon>
    </Group>
  );
}

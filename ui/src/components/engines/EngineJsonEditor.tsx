// An engine record edited as JSON text; only text that reads as an engine record is saved.
import { Button, Group, Modal, Stack, Text, Textarea } from "@mantine/core";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { engineFromJson } from "../../state/engineRecords";
import type { EngineRecord } from "../../state/records";

export const INVALID_CONFIGURATION = "Invalid Configuration";

type Props = {
  opened: boolean;
  toggle: () => void;
  engine: EngineRecord;
  setEngine: (record: EngineRecord) => void;
};

export function EngineJsonEditor({ opened, toggle, engine, setEngine }: Props) {
  const { t } = useTranslation();
  const [text, setText] = useState(() => JSON.stringify(engine, null, 2));
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (opened) {
      setText(JSON.stringify(engine, null, 2));
      setError(null);
    }
    // The text starts from the record each time the dialog opens, not on every change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [opened]);

  function save() {
    const record = engineFromJson(text);
    if (!record) {
      setError(INVALID_CONFIGURATION);
      return;
    }
    setEngine(record);
    toggle();
  }

  return (
    <Modal opened={opened} onClose={toggle} title={t("Engines.Settings.EditJSON")} size="xl">
      <Stack>
        <Textarea
          autosize
          minRows={8}
          aria-label={t("Engines.Settings.EditJSON")}
          styles={{ input: { fontFamily: "monospace" } }}
          value={text}
          onChange={(e) => {
            setText(e.currentTarget.value);
            setError(null);
          }}
        />
        {error && (
          <Text c="red" size="sm" role="alert">
            {error}
          </Text>
        )}
        <Group justify="flex-end">
          <Button onClick={save}>{t("Common.Save")}</Button>
        </Group>
      </Stack>
    </Modal>
  );
}

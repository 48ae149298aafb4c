import { Button, Group, Modal, Text } from "@mantine/core";
import { useAtom } from "jotai";
import { useState } from "react";
import { saveTabToFile, unsavedRequestAtom } from "../../state/gameFiles";

/** Asked before a tab's unsaved game is dropped (closing the tab, loading another game).
 * "Save and Close" goes on only once the save succeeded; dismissing drops what was asked. */
export function UnsavedChangesDialog() {
  const [request, setRequest] = useAtom(unsavedRequestAtom);
  const [saving, setSaving] = useState(false);

  const saveAndClose = async () => {
    if (!request) return;
    setSaving(true);
    const saved = await saveTabToFile(request.tab);
    setSaving(false);
    setRequest(null);
    // A failed save has shown its error; the tab stays as it is, still unsaved.
    if (saved) await request.proceed();
  };
  const closeWithoutSaving = async () => {
    if (!request) return;
    setRequest(null);
    await request.proceed();
  };

  return (
    <Modal
      opened={request !== null}
      onClose={() => !saving && setRequest(null)}
      withCloseButton={false}
      title="Unsaved Changes"
      centered
    >
      <Text>You have unsaved changes. Do you want to save them before closing?</Text>
      <Group justify="flex-end" mt="md">
        <Button variant="default" disabled={saving} onClick={() => void closeWithoutSaving()}>
          Close Without Saving
        </Button>
        <Button loading={saving} onClick={() => void saveAndClose()}>
          Save and Close
        </Button>
      </Group>
    </Modal>
  );
}

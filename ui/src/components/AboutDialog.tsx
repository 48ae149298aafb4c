import { Anchor, Modal, Stack, Text } from "@mantine/core";
import { useEffect, useState } from "react";
import { invoke } from "../bridge";
import { serviceUrl } from "../services";
import { openWithDefault } from "../utils/shell";

type Facts = { version: string; shell: string; os: string; arch: string; osVersion: string };
const EMPTY: Facts = { version: "", shell: "", os: "", arch: "", osVersion: "" };

async function ask(cmd: string): Promise<string> {
  try {
    return String(await invoke(cmd, {}));
  } catch {
    return "";
  }
}

/** Help > About: the versions of the program, its shell and the system, and the product's site. */
export function AboutDialog({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const [facts, setFacts] = useState(EMPTY);
  // Asked once, when the layout first shows, so the dialog opens with its values.
  useEffect(() => {
    let live = true;
    void Promise.all(
      [
        "plugin:app|version",
        "plugin:app|shell_version",
        "plugin:os|os_type",
        "plugin:os|arch",
        "plugin:os|version",
      ].map(ask),
    ).then(([version, shell, os, arch, osVersion]) => live && setFacts({ version, shell, os, arch, osVersion }));
    return () => {
      live = false;
    };
  }, []);
  const site = serviceUrl("site");
  return (
    <Modal centered opened={opened} onClose={onClose} title="Tarvenel">
      <Stack gap={4}>
        <Text>Version: {facts.version}</Text>
        <Text>Shell: {facts.shell}</Text>
        <Text>
          OS: {facts.os} {facts.arch} {facts.osVersion}
        </Text>
        <br />
        <Anchor
          href={site}
          onClick={(e) => {
            e.preventDefault();
            void openWithDefault(site).catch(() => {});
          }}
        >
          {new URL(site).host}
        </Anchor>
      </Stack>
    </Modal>
  );
}

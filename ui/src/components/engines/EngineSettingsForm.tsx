// An engine's settings in a tab: search limit, lines, cores and hash, whether changes go into
// the engine record, and for a local engine the kill button.
import { Button, Checkbox, Group, SegmentedControl, Slider, Stack, Text } from "@mantine/core";
import { useNavigate } from "@tanstack/react-router";
import { useAtomValue } from "jotai";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../bindings";
import type { EngineSetting, TabEngineSettings } from "../../state/engines";
import { enginesAtom } from "../../state/settings";
import { sizeText } from "../../state/databases";
import { unwrapResult } from "../../utils/unwrap";
import { SearchLimitChooser } from "./SearchLimitChooser";
import type { LoadedEngine } from "./useEngines";

/** Half the machine's memory in MiB once known; 16 MiB until then. */
let halfMemory: Promise<number> | null = null;
const halfMemoryMb = () => (halfMemory ??= commands.memorySize().then((mb) => Math.max(1, Math.floor(mb / 2))));

/** 1, 2, 4, ... up to `limit`. */
export function powersOfTwo(limit: number): number[] {
  const list = [];
  for (let n = 1; n <= Math.max(1, limit); n *= 2) list.push(n);
  return list;
}

const valueOf = (settings: readonly EngineSetting[], name: string) => settings.find((s) => s.name === name)?.value;
const withValue = (settings: readonly EngineSetting[], name: string, value: EngineSetting["value"]) =>
  settings.map((s) => (s.name === name ? { ...s, value } : s));

type Props = {
  tabId: string;
  engine: LoadedEngine;
  settings: TabEngineSettings;
  update: (change: Partial<TabEngineSettings>) => void;
};

export function EngineSettingsForm({ engine, settings, update }: Props) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const records = useAtomValue(enginesAtom);
  const [memory, setMemory] = useState(16);
  useEffect(() => {
    let live = true;
    void halfMemoryMb().then((mb) => live && setMemory(mb));
    return () => {
      live = false;
    };
  }, []);
  const local = engine.kind === "local";
  const has = (name: string) => valueOf(settings.settings, name) !== undefined;
  const set = (name: string, value: EngineSetting["value"]) =>
    update({ settings: withValue(settings.settings, name, value) });
  const cores = powersOfTwo(navigator.hardwareConcurrency || 1);
  const hashes = powersOfTwo(memory);
  const hash = Number(valueOf(settings.settings, "Hash") ?? 16);
  const hashIndex = Math.max(
    0,
    hashes.findIndex((h) => h >= hash),
  );

  const kill = async () => {
    try {
      unwrapResult(await commands.killEngine(engine.path, engine.coreTab));
    } catch {
      // Shown by unwrapResult.
    }
    update({ enabled: false });
  };
  const advanced = () =>
    void navigate({
      to: "/engines",
      search: { selected: records.findIndex((r) => r.name === engine.name) },
    });

  return (
    <Stack gap="xs" py="xs" data-testid="engine-settings">
      {local && <SearchLimitChooser value={settings.go} onChange={(go) => update({ go })} />}
      {has("MultiPV") && (
        <Group gap="xs">
          <Text size="xs">{t("Engines.Settings.NumOfLines")}</Text>
          <SegmentedControl
            size="xs"
            value={String(valueOf(settings.settings, "MultiPV"))}
            onChange={(v) => set("MultiPV", Number(v))}
            data={["1", "2", "3", "4", "5"]}
            aria-label={t("Engines.Settings.NumOfLines")}
          />
        </Group>
      )}
      {local && has("Threads") && (
        <Group gap="xs">
          <Text size="xs">{t("Engines.Settings.NumOfCores")}</Text>
          <SegmentedControl
            size="xs"
            value={String(valueOf(settings.settings, "Threads"))}
            onChange={(v) => set("Threads", Number(v))}
            data={cores.map(String)}
            aria-label={t("Engines.Settings.NumOfCores")}
          />
        </Group>
      )}
      {local && has("Threads") && has("Hash") && (
        <Stack gap={2}>
          <Text size="xs">{t("Engines.Settings.SizeOfHash")}</Text>
          <Slider
            min={0}
            max={hashes.length - 1}
            step={1}
            value={hashIndex}
            label={(i) => sizeText(hashes[i] * 1024 * 1024)}
            onChange={(i) => set("Hash", hashes[i])}
            aria-label={t("Engines.Settings.SizeOfHash")}
          />
        </Stack>
      )}
      <Group gap="xs" justify="space-between">
        <Checkbox
          size="xs"
          label={t("Board.Analysis.SyncGlobally")}
          checked={settings.synced}
          onChange={(e) => update({ synced: e.currentTarget.checked })}
        />
        <Group gap="xs">
          {local && (
            <Button size="compact-xs" color="red" variant="light" onClick={() => void kill()}>
              {t("Board.Analysis.KillEngine")}
            </Button>
          )}
          <Button size="compact-xs" variant="default" onClick={advanced}>
            {t("Engines.Settings.AdvancedSettings")}
          </Button>
        </Group>
      </Group>
    </Stack>
  );
}

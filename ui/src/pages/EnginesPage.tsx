// The engines page: the user's engines as cards, the dialog that adds one, and the settings
// of the selected engine (its index in the list is the route's `selected`).
import {
  ActionIcon,
  Box,
  Card,
  Divider,
  Group,
  Image,
  ScrollArea,
  SegmentedControl,
  SimpleGrid,
  Stack,
  Switch,
  Text,
  TextInput,
  Title,
  Tooltip,
  Button,
} from "@mantine/core";
import { IconCloud, IconCpu, IconFolderOpen, IconPlus } from "@tabler/icons-react";
import { useAtom } from "jotai";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { AddEngineDialog } from "../components/engines/AddEngineDialog";
import { EngineSettings } from "../components/engines/EngineSettings";
import { useFilePresent } from "../components/engines/engineConfig";
import { engineFolder, fileNameOf, withEngine, withOption, withoutEngine } from "../state/engineRecords";
import type { EngineRecord, RemoteEngine } from "../state/records";
import { enginesAtom } from "../state/settings";
import { imageSrc } from "../utils/fileSrc";
import { openWithDefault } from "../utils/shell";

type Props = { selected: number | undefined; setSelected: (index: number | null) => void };

export function EnginesPage({ selected, setSelected }: Props) {
  const { t } = useTranslation();
  const [engines] = useAtom(enginesAtom);
  const [adding, setAdding] = useState(false);
  const engine = selected === undefined ? undefined : engines[selected];

  return (
    <Group h="100%" p="md" gap="md" align="stretch" wrap="nowrap" data-page="Engines">
      <Stack flex={1} miw={0}>
        <Group>
          <Title order={1}>{t("Engines.Title")}</Title>
          <Tooltip label={t("Common.OpenFolder")}>
            <ActionIcon
              variant="subtle"
              aria-label={t("Common.OpenFolder")}
              onClick={async () => openWithDefault(await engineFolder())}
            >
              <IconFolderOpen />
            </ActionIcon>
          </Tooltip>
        </Group>
        <ScrollArea flex={1}>
          <SimpleGrid cols={{ base: 1, md: 2 }}>
            {engines.map((record, i) => (
              <EngineCard key={i} engine={record} selected={selected === i} onSelect={() => setSelected(i)} />
            ))}
            <Card
              withBorder
              role="button"
              tabIndex={0}
              data-card="add-engine"
              style={{ cursor: "pointer", borderStyle: "dashed" }}
              onClick={() => setAdding(true)}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === " ") setAdding(true);
              }}
            >
              <Group justify="center" h="100%" mih={80}>
                <IconPlus />
                <Text fw={600}>{t("Common.AddNew")}</Text>
              </Group>
            </Card>
          </SimpleGrid>
        </ScrollArea>
      </Stack>
      <ScrollArea w={520} miw={360} data-testid="engine-panel">
        {!engine || selected === undefined ? (
          <Text c="dimmed">{t("Engines.Settings.NoEngine")}</Text>
        ) : engine.type === "local" ? (
          <EngineSettings key={selected} selected={selected} setSelected={setSelected} />
        ) : (
          <RemoteSettings key={selected} index={selected} engine={engine} setSelected={setSelected} />
        )}
      </ScrollArea>
      <AddEngineDialog opened={adding} setOpened={setAdding} />
    </Group>
  );
}

function EngineCard({ engine, selected, onSelect }: { engine: EngineRecord; selected: boolean; onSelect: () => void }) {
  const { t } = useTranslation();
  const local = engine.type === "local";
  const present = useFilePresent(local ? engine.path : null);
  const Icon = local ? IconCpu : IconCloud;
  return (
    <Card
      withBorder
      role="button"
      tabIndex={0}
      data-engine-card={engine.name}
      data-selected={selected || undefined}
      style={{ cursor: "pointer", borderColor: selected ? "var(--mantine-primary-color-filled)" : undefined }}
      onClick={onSelect}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") onSelect();
      }}
    >
      <Group wrap="nowrap" align="start">
        {engine.image ? <Image src={imageSrc(engine.image)} w={36} h={36} fit="contain" alt="" /> : <Icon size={36} />}
        <Box flex={1} miw={0}>
          <Text fw={700} c={present ? undefined : "red"} truncate>
            {engine.name}
            {present ? "" : " (file missing)"}
          </Text>
          <Text size="sm" c="dimmed" truncate>
            {local ? fileNameOf(engine.path) : engine.url}
          </Text>
        </Box>
      </Group>
      <Group mt="sm" gap="xl">
        {local ? (
          <>
            <Figure label="ELO" value={engine.elo !== undefined ? String(engine.elo) : "??"} />
            {engine.version ? <Figure label={t("Common.Version")} value={engine.version} /> : null}
          </>
        ) : (
          <Figure label="Type" value="Cloud" />
        )}
      </Group>
    </Card>
  );
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <Stack gap={0}>
      <Text size="xs" c="dimmed">
        {label}
      </Text>
      <Text fw={600}>{value}</Text>
    </Stack>
  );
}

function RemoteSettings(props: { index: number; engine: RemoteEngine; setSelected: (index: number | null) => void }) {
  const { t } = useTranslation();
  const { index, engine, setSelected } = props;
  const [, setEngines] = useAtom(enginesAtom);
  const change = (update: (r: RemoteEngine) => RemoteEngine) =>
    setEngines((list) => {
      const current = list[index];
      return current && current.type !== "local" ? withEngine(list, index, update(current)) : list;
    });
  const lines = String(engine.settings?.find((s) => s.name === "MultiPV")?.value ?? 1);
  return (
    <Stack data-testid="engine-settings-page" data-engine={engine.name}>
      <Divider label={t("Common.GeneralSettings")} labelPosition="left" />
      <TextInput
        label={t("Common.Name")}
        value={engine.name}
        onChange={(e) => {
          const name = e.currentTarget.value;
          change((r) => ({ ...r, name }));
        }}
      />
      <Switch
        label={t("Common.Enabled")}
        checked={engine.loaded === true}
        onChange={(e) => {
          const loaded = e.currentTarget.checked;
          change((r) => ({ ...r, loaded }));
        }}
      />
      <Divider label={t("Engines.Settings.AdvancedSettings")} labelPosition="left" />
      <Text size="sm">{t("Engines.Settings.NumOfLines")}</Text>
      <SegmentedControl
        data={["1", "2", "3", "4", "5"]}
        value={lines}
        onChange={(value) => change((r) => ({ ...r, settings: withOption(r.settings ?? [], "MultiPV", value, null) }))}
      />
      <Group justify="flex-end">
        <Button
          color="red"
          onClick={() => {
            setSelected(null);
            setEngines((list) => withoutEngine(list, index));
          }}
        >
          {t("Common.Remove")}
        </Button>
      </Group>
    </Stack>
  );
}

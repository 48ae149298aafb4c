// The settings of one local engine on the engines page: its name, version, rating, image and
// whether it is offered; its search limit; its UCI options as the engine declares them; the
// JSON editor, the reset and the removal.
import {
  ActionIcon,
  Button,
  Divider,
  Group,
  Image,
  Modal,
  NumberInput,
  Select,
  SimpleGrid,
  Stack,
  Switch,
  Text,
  TextInput,
  UnstyledButton,
} from "@mantine/core";
import { IconPhoto } from "@tabler/icons-react";
import { useAtom } from "jotai";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { UciOptionDeclaration } from "../../bindings";
import {
  defaultOf,
  requiredDefaults,
  withEngine,
  withOption,
  withoutEngine,
  withRequiredOptions,
} from "../../state/engineRecords";
import type { EngineSetting, LocalEngine } from "../../state/records";
import { enginesAtom } from "../../state/settings";
import { imageSrc } from "../../utils/fileSrc";
import { chooseFile } from "../../utils/shell";
import { EngineJsonEditor } from "./EngineJsonEditor";
import { useEngineConfig } from "./engineConfig";
import { SearchLimitChooser } from "./SearchLimitChooser";

type Props = { selected: number; setSelected: (index: number | null) => void };

export function EngineSettings({ selected, setSelected }: Props) {
  const { t } = useTranslation();
  const [engines, setEngines] = useAtom(enginesAtom);
  const engine = engines[selected] as LocalEngine;
  const config = useEngineConfig(engine.path);
  const [editing, setEditing] = useState(false);
  const [removing, setRemoving] = useState(false);
  const settings = engine.settings ?? [];

  const change = (update: (record: LocalEngine) => LocalEngine) =>
    setEngines((list) => {
      const current = list[selected];
      return current?.type === "local" ? withEngine(list, selected, update(current)) : list;
    });

  // The options every engine keeps are added, with the engine's defaults, once it answers.
  useEffect(() => {
    if (!config) return;
    setEngines((list) => {
      const current = list[selected];
      if (current?.type !== "local" || current.path !== engine.path) return list;
      const completed = withRequiredOptions(current.settings ?? [], config);
      return completed ? withEngine(list, selected, { ...current, settings: completed }) : list;
    });
  }, [config, selected, engine.path, setEngines]);

  const setOption = (name: string, value: EngineSetting["value"], defaultValue: EngineSetting["value"]) =>
    change((r) => ({ ...r, settings: withOption(r.settings ?? [], name, value, defaultValue) }));

  async function chooseImage() {
    const image = await chooseFile(
      [{ name: "Image", extensions: ["png", "jpeg", "jpg", "svg", "webp"] }],
      "Select image",
    );
    if (image) change((r) => ({ ...r, image }));
  }

  const shown = (config?.options ?? []).filter((o) => o.type !== "button");
  const valueOf = (option: UciOptionDeclaration) => {
    const stored = settings.find((s) => s.name === option.value.name);
    return stored ? stored.value : defaultOf(option);
  };

  return (
    <Stack data-testid="engine-settings-page" data-engine={engine.name}>
      <Divider label={t("Common.GeneralSettings")} labelPosition="left" />
      <Group align="flex-start" wrap="nowrap">
        <Stack flex={1} gap="xs">
          <Group align="flex-start" wrap="nowrap">
            <TextInput
              flex={1}
              label={t("Common.Name")}
              value={engine.name}
              onChange={(e) => {
                const name = e.currentTarget.value;
                change((r) => ({ ...r, name }));
              }}
            />
            <TextInput
              label={t("Common.Version")}
              w="5rem"
              placeholder="?"
              value={engine.version ?? ""}
              onChange={(e) => {
                const version = e.currentTarget.value;
                change((r) => ({ ...r, version }));
              }}
            />
          </Group>
          <Group align="flex-end">
            <NumberInput
              label="ELO"
              min={0}
              placeholder={t("Common.Unknown")}
              value={engine.elo ?? ""}
              onChange={(v) =>
                change((r) => {
                  const { elo: _old, ...rest } = r;
                  void _old;
                  return typeof v === "number" ? { ...rest, elo: v } : rest;
                })
              }
            />
            <Switch
              label={t("Common.Enabled")}
              checked={engine.loaded === true}
              onChange={(e) => {
                const loaded = e.currentTarget.checked;
                change((r) => ({ ...r, loaded }));
              }}
            />
          </Group>
        </Stack>
        {engine.image ? (
          <UnstyledButton aria-label="Select image" onClick={() => void chooseImage()}>
            <Image src={imageSrc(engine.image)} alt={engine.name} w={96} h={96} fit="contain" />
          </UnstyledButton>
        ) : (
          <ActionIcon
            variant="default"
            size={96}
            aria-label="Select image"
            style={{ borderStyle: "dashed" }}
            onClick={() => void chooseImage()}
          >
            <IconPhoto size={32} />
          </ActionIcon>
        )}
      </Group>

      <Divider label={t("Engines.Settings.SearchSettings")} labelPosition="left" />
      <SearchLimitChooser value={engine.go ?? { t: "Infinite" }} onChange={(go) => change((r) => ({ ...r, go }))} />

      <Divider label={t("Engines.Settings.AdvancedSettings")} labelPosition="left" />
      <SimpleGrid cols={2} data-testid="engine-options">
        {shown
          .filter((o) => o.type !== "check")
          .map((option) => (
            <OptionField
              key={option.value.name}
              option={option}
              value={valueOf(option)}
              onChange={(value) => setOption(option.value.name, value, defaultOf(option))}
            />
          ))}
      </SimpleGrid>
      <SimpleGrid cols={2}>
        {shown
          .filter((o) => o.type === "check")
          .map((option) => (
            <Switch
              key={option.value.name}
              label={option.value.name}
              checked={valueOf(option) === true}
              onChange={(e) => setOption(option.value.name, e.currentTarget.checked, defaultOf(option))}
            />
          ))}
      </SimpleGrid>

      <Group justify="flex-end">
        <Button variant="default" onClick={() => setEditing(true)}>
          {t("Engines.Settings.EditJSON")}
        </Button>
        <Button
          variant="default"
          disabled={!config}
          onClick={() => config && change((r) => ({ ...r, settings: requiredDefaults(config) }))}
        >
          {t("Engines.Settings.Reset")}
        </Button>
        <Button color="red" onClick={() => setRemoving(true)}>
          {t("Common.Remove")}
        </Button>
      </Group>

      <EngineJsonEditor
        opened={editing}
        toggle={() => setEditing((open) => !open)}
        engine={engine}
        setEngine={(record) => setEngines((list) => withEngine(list, selected, record))}
      />
      <Modal opened={removing} onClose={() => setRemoving(false)} title={t("Engines.Remove.Title")}>
        <Stack>
          <Text>{t("Engines.Remove.Message")}</Text>
          <Text size="sm" c="dimmed">
            {t("Common.CannotUndo")}
          </Text>
          <Group justify="flex-end">
            <Button variant="default" onClick={() => setRemoving(false)}>
              {t("Common.Cancel")}
            </Button>
            <Button
              color="red"
              onClick={() => {
                setRemoving(false);
                setSelected(null);
                setEngines((list) => withoutEngine(list, selected));
              }}
            >
              {t("Common.Remove")}
            </Button>
          </Group>
        </Stack>
      </Modal>
    </Stack>
  );
}

function OptionField(props: {
  option: Exclude<UciOptionDeclaration, { type: "check" | "button" }>;
  value: EngineSetting["value"];
  onChange: (value: EngineSetting["value"]) => void;
}) {
  const { option, value, onChange } = props;
  const name = option.value.name;
  if (option.type === "spin")
    return (
      <NumberInput
        label={name}
        min={option.value.min ?? undefined}
        max={option.value.max ?? undefined}
        value={typeof value === "number" ? value : Number(value ?? "") || ""}
        onChange={(v) => onChange(typeof v === "number" ? v : option.value.default)}
      />
    );
  if (option.type === "combo")
    return (
      <Select
        label={name}
        data={option.value.var}
        allowDeselect={false}
        value={value === null ? null : String(value)}
        onChange={(v) => v !== null && onChange(v)}
      />
    );
  if (/file/i.test(name))
    return (
      <TextInput
        label={name}
        readOnly
        value={value === null ? "" : String(value)}
        onClick={async () => {
          const file = await chooseFile([]);
          if (file) onChange(file);
        }}
        rightSection={
          value !== null && value !== "" ? (
            <ActionIcon variant="subtle" aria-label={`Clear ${name}`} onClick={() => onChange(null)}>
              ×
            </ActionIcon>
          ) : null
        }
      />
    );
  return (
    <TextInput
      label={name}
      value={value === null ? "" : String(value)}
      onChange={(e) => onChange(e.currentTarget.value)}
    />
  );
}

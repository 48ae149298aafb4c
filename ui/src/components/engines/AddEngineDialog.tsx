// Adding an engine: installed from the product site's catalogue, one of the two cloud
// engines, or a local executable chosen by the user.
import {
  Alert,
  Badge,
  Button,
  Card,
  Group,
  Image,
  Loader,
  Modal,
  NumberInput,
  ScrollArea,
  Stack,
  Tabs,
  Text,
  TextInput,
} from "@mantine/core";
import { useAtom } from "jotai";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, events } from "../../bindings";
import { SERVICES } from "../../services";
import { sizeText } from "../../state/databases";
import {
  type EngineCatalogueEntry,
  engineFolder,
  fetchEngineCatalogue,
  installedRecord,
  installPlan,
  osName,
  requiredDefaults,
} from "../../state/engineRecords";
import type { EngineRecord, RemoteEngineType } from "../../state/records";
import { enginesAtom } from "../../state/settings";
import { chooseFile } from "../../utils/shell";
import { ProgressButton } from "../ProgressButton";
import { engineConfig } from "./engineConfig";

type Props = { opened: boolean; setOpened: (opened: boolean) => void };

export function AddEngineDialog({ opened, setOpened }: Props) {
  const { t } = useTranslation();
  return (
    <Modal opened={opened} onClose={() => setOpened(false)} title={t("Engines.Add.Title")} size="lg">
      <Tabs defaultValue="download">
        <Tabs.List>
          <Tabs.Tab value="download">{t("Common.Download")}</Tabs.Tab>
          <Tabs.Tab value="cloud">{t("Engines.Add.Cloud")}</Tabs.Tab>
          <Tabs.Tab value="local">{t("Common.Local")}</Tabs.Tab>
        </Tabs.List>
        <Tabs.Panel value="download" pt="md">
          {opened && <Catalogue />}
        </Tabs.Panel>
        <Tabs.Panel value="cloud" pt="md">
          <CloudEngines />
        </Tabs.Panel>
        <Tabs.Panel value="local" pt="md">
          <LocalForm onAdded={() => setOpened(false)} />
        </Tabs.Panel>
      </Tabs>
    </Modal>
  );
}

const failureText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function Catalogue() {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<EngineCatalogueEntry[] | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    osName()
      .then(fetchEngineCatalogue)
      .then(
        (list) => live && setEntries(list),
        (e) => live && setFailed(failureText(e)),
      );
    return () => {
      live = false;
    };
  }, []);
  if (failed)
    return (
      <Alert color="red" title={t("Common.Error")}>
        <Text size="sm">{t("Engines.Add.ErrorFetch")}</Text>
        <Text size="sm" c="dimmed">
          {failed}
        </Text>
      </Alert>
    );
  if (!entries) return <Loader />;
  return (
    <ScrollArea.Autosize mah={500}>
      <Stack>
        {entries.map((entry, i) => (
          <CatalogueCard key={i} entry={entry} position={i} />
        ))}
      </Stack>
    </ScrollArea.Autosize>
  );
}

function CatalogueCard({ entry, position }: { entry: EngineCatalogueEntry; position: number }) {
  const { t } = useTranslation();
  const [engines, setEngines] = useAtom(enginesAtom);
  const [inProgress, setInProgress] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const installed = engines.some((e) => e.type === "local" && e.name === entry.name);

  async function install(id: string) {
    setError(null);
    setInProgress(true);
    try {
      const plan = installPlan(entry, await engineFolder());
      if (!plan.ok) throw new Error(plan.error);
      // No final event: the button turns to "installed" once the engine is in the list, not
      // when the file is written and a later step may still fail.
      const downloaded = await commands.downloadFile(id, entry.downloadLink, plan.target, null, false, null);
      // Nothing is made executable or run but what this download has just put in place.
      if (downloaded.status === "error") throw new Error(downloaded.error);
      const executable = await commands.setFileAsExecutable(plan.executable);
      if (executable.status === "error") throw new Error(executable.error);
      const config = await engineConfig(plan.executable);
      setEngines((list) => [...list, installedRecord(entry, plan.executable, config)]);
    } catch (e) {
      setError(failureText(e));
    } finally {
      setInProgress(false);
    }
  }

  return (
    <Card withBorder data-catalogue={entry.name}>
      <Group wrap="nowrap" align="flex-start">
        {entry.image && <Image src={entry.image} w="2rem" alt="" />}
        <Stack gap={2} flex={1}>
          <Text size="xs" c="dimmed" fw={700}>
            ENGINE
          </Text>
          <Group gap="xs">
            <Text fw={600}>{entry.name}</Text>
            <Text c="dimmed">{entry.version}</Text>
            {entry.name.toLowerCase() === "stockfish" && (
              <Badge color="green" variant="light">
                {t("Common.Recommended")}
              </Badge>
            )}
          </Group>
          <Group gap="md">
            <Text size="sm">{entry.elo ?? "??"} ELO</Text>
            <Text size="sm">{sizeText(entry.downloadSize)}</Text>
          </Group>
        </Stack>
      </Group>
      <Stack mt="sm" gap="xs">
        <ProgressButton
          key={String(installed)}
          id={`engine_${position}`}
          initInstalled={installed}
          progressEvent={events.downloadProgress}
          onClick={(id) => void install(id)}
          labels={{
            action: t("Common.Install"),
            inProgress: t("Common.Downloading"),
            finalizing: t("Common.Extracting"),
            completed: t("Common.Installed"),
          }}
          inProgress={inProgress}
          setInProgress={setInProgress}
        />
        {error && (
          <Text c="red" size="sm" role="alert">
            {error}
          </Text>
        )}
      </Stack>
    </Card>
  );
}

const CLOUD: { name: string; type: RemoteEngineType; url: string }[] = [
  { name: "ChessDB", type: "chessdb", url: SERVICES.chessdb },
  { name: "Lichess Cloud", type: "lichess", url: SERVICES.lichess },
];

function CloudEngines() {
  const { t } = useTranslation();
  const [engines, setEngines] = useAtom(enginesAtom);
  return (
    <Stack>
      {CLOUD.map((cloud) => (
        <Card withBorder key={cloud.type} data-cloud={cloud.type}>
          <Group justify="space-between" wrap="nowrap">
            <Stack gap={2}>
              <Text size="xs" c="dimmed" fw={700}>
                ENGINE
              </Text>
              <Text fw={600}>{cloud.name}</Text>
              <Text size="sm" c="dimmed">
                {cloud.url}
              </Text>
            </Stack>
            <Button
              disabled={engines.some((e) => e.type === cloud.type)}
              onClick={() =>
                setEngines((list) => [
                  ...list,
                  { ...cloud, loaded: true, settings: [{ name: "MultiPV", value: "1" }] } satisfies EngineRecord,
                ])
              }
            >
              {t("Common.Add")}
            </Button>
          </Group>
        </Card>
      ))}
    </Stack>
  );
}

type LocalErrors = { name?: string; path?: string };

function LocalForm({ onAdded }: { onAdded: () => void }) {
  const { t } = useTranslation();
  const [engines, setEngines] = useAtom(enginesAtom);
  const [path, setPath] = useState("");
  const [name, setName] = useState("");
  const [elo, setElo] = useState<number | "">("");
  const [image, setImage] = useState("");
  const [settings, setSettings] = useState<ReturnType<typeof requiredDefaults>>([]);
  const [errors, setErrors] = useState<LocalErrors>({});

  async function chooseBinary() {
    const chosen = await chooseFile([]);
    if (!chosen) return;
    setPath("");
    setName("");
    try {
      const config = await engineConfig(chosen);
      setPath(chosen);
      setName(config.name);
      setSettings(requiredDefaults(config));
      setErrors({});
    } catch {
      // Shown by unwrapResult; the form keeps no path for a file that is no engine.
    }
  }

  async function chooseImage() {
    const chosen = await chooseFile([{ name: "Image", extensions: ["png", "jpeg"] }]);
    if (chosen) setImage(chosen);
  }

  function submit() {
    const trimmed = name.trim();
    const next: LocalErrors = {
      name:
        trimmed === ""
          ? t("Common.RequireName")
          : engines.some((e) => e.type === "local" && e.name === trimmed)
            ? t("Common.NameAlreadyUsed")
            : undefined,
      path: path === "" ? t("Common.RequirePath") : undefined,
    };
    setErrors(next);
    if (next.name || next.path) return;
    setEngines((list) => [
      ...list,
      {
        type: "local",
        version: "",
        name: trimmed,
        path,
        image,
        ...(elo === "" ? {} : { elo }),
        loaded: true,
        settings,
      },
    ]);
    setPath("");
    setName("");
    setElo("");
    setImage("");
    onAdded();
  }

  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <Stack>
        <TextInput
          label={t("Engines.Add.BinaryFile")}
          description={t("Engines.Add.BinaryFile.Desc")}
          withAsterisk
          readOnly
          value={path}
          onClick={() => void chooseBinary()}
          error={errors.path}
        />
        <TextInput
          label={t("Engines.Add.Name")}
          placeholder={t("Engines.Add.Name.Autodetect")}
          withAsterisk
          value={name}
          onChange={(e) => setName(e.currentTarget.value)}
          error={errors.name}
        />
        <NumberInput
          label="Elo"
          placeholder={t("Engines.Add.Elo.Desc")}
          min={0}
          value={elo}
          onChange={(v) => setElo(typeof v === "number" ? v : "")}
        />
        <TextInput
          label={t("Engines.Add.ImageFile")}
          description={t("Engines.Add.ImageFile.Desc")}
          readOnly
          value={image}
          onClick={() => void chooseImage()}
        />
        <Group justify="flex-end">
          <Button type="submit">{t("Common.Add")}</Button>
        </Group>
      </Stack>
    </form>
  );
}

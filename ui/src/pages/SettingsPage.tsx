import {
  ActionIcon,
  Box,
  Button,
  CheckIcon,
  Combobox,
  ColorSwatch,
  Group,
  Image,
  Kbd,
  NumberInput,
  ScrollArea,
  SegmentedControl,
  Select,
  Slider,
  Stack,
  Switch,
  Table,
  Tabs,
  Text,
  Title,
  Tooltip,
  useCombobox,
  useMantineColorScheme,
  useMantineTheme,
} from "@mantine/core";
import {
  IconBolt,
  IconBrush,
  IconChess,
  IconFlag,
  IconFolder,
  IconKeyboard,
  IconMoon,
  IconMouse,
  IconReload,
  IconScan,
  IconSun,
  IconVolume,
  type Icon,
} from "@tabler/icons-react";
import { useAtom, useAtomValue } from "jotai";
import { RESET } from "jotai/utils";
import { type ReactNode, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { KeybindRecorder } from "../components/KeybindRecorder";
import { changeLanguage, i18n } from "../i18n";
import { BOARD_IMAGES, boardSwatch, LANGUAGE_CHOICES, PIECE_SETS, SOUND_COLLECTIONS } from "../state/choices";
import {
  animationSpeedAtom,
  autoPromoteAtom,
  autoSaveAtom,
  boardImageAtom,
  boardScrollAtom,
  documentDirAtom,
  eraseDrawablesOnClickAtom,
  fontSizeAtom,
  forcedEnPassantAtom,
  keybindsAtom,
  minimumGamesAtom,
  moveHighlightAtom,
  moveInputAtom,
  moveMethodAtom,
  moveNotationTypeAtom,
  percentageCoverageAtom,
  pieceSetAtom,
  previewBoardOnHoverAtom,
  primaryColorAtom,
  quickLiveAnalysisAtom,
  quickLiveAnalysisFallbackAtom,
  quickLiveAnalysisMinimiseMainAtom,
  type SettingAtom,
  showArrowsAtom,
  showBestMoveArrowAtom,
  showConsecutiveArrowsAtom,
  showCoordinatesAtom,
  showDestsAtom,
  showMultipleBestMoveArrowsAtom,
  snapArrowsAtom,
  soundCollectionAtom,
  soundVolumeAtom,
  spellCheckAtom,
} from "../state/settings";
import { ACCENT_COLORS } from "../theme";
import { chooseFolder } from "../utils/shell";
import { playSound } from "../utils/sound";

/** One row: title and dimmed description on the left, the control on the right. */
function Row({ title, desc, children }: { title: string; desc: string; children: ReactNode }) {
  return (
    <Group justify="space-between" wrap="nowrap" gap="xl" py="xs" data-row={title}>
      <div>
        <Text>{title}</Text>
        <Text size="xs" c="dimmed">
          {desc}
        </Text>
      </div>
      {children}
    </Group>
  );
}

/** A row of a switch over one setting, named by its translation key. */
function SwitchRow({ label, setting }: { label: string; setting: SettingAtom<boolean> }) {
  const { t } = useTranslation();
  const [value, setValue] = useAtom(setting);
  return (
    <Row title={t(label)} desc={t(`${label}.Desc`)}>
      <Switch
        aria-label={t(label)}
        onLabel={t("Common.On")}
        offLabel={t("Common.Off")}
        size="lg"
        checked={value}
        onChange={(e) => setValue(e.currentTarget.checked)}
      />
    </Row>
  );
}

/** A number field; a cleared field, or 0, writes the field's minimum. */
function NumberRow({
  label,
  setting,
  min,
  max,
}: {
  label: string;
  setting: SettingAtom<number>;
  min: number;
  max?: number;
}) {
  const { t } = useTranslation();
  const [value, setValue] = useAtom(setting);
  return (
    <Row title={t(label)} desc={t(`${label}.Desc`)}>
      <NumberInput
        aria-label={t(label)}
        w={120}
        min={min}
        max={max}
        step={1}
        value={value}
        onChange={(v) => setValue(typeof v === "number" && v !== 0 ? v : min)}
      />
    </Row>
  );
}

function SelectRow<T extends string>(props: {
  title: string;
  desc: string;
  setting: SettingAtom<T>;
  data: { value: T; label: string }[];
}) {
  const [value, setValue] = useAtom(props.setting);
  return (
    <Row title={props.title} desc={props.desc}>
      <Select
        aria-label={props.title}
        w={200}
        allowDeselect={false}
        data={props.data}
        value={value}
        onChange={(v) => v && setValue(v as T)}
      />
    </Row>
  );
}

function AnimationSpeed() {
  const { t } = useTranslation();
  const [value, setValue] = useAtom(animationSpeedAtom);
  const off = t("Settings.AnimationSpeed.Off");
  return (
    <Stack gap="xs" py="xs">
      <Text>{t("Settings.AnimationSpeed")}</Text>
      <Text size="xs" c="dimmed">
        {t("Settings.AnimationSpeed.Desc")}
      </Text>
      <Slider
        w={200}
        mb="lg"
        thumbLabel={t("Settings.AnimationSpeed")}
        min={0}
        max={500}
        step={50}
        value={value}
        onChange={setValue}
        label={(v) => (v === 0 ? off : `${v}ms`)}
        marks={[
          { value: 0, label: off },
          { value: 100, label: t("Settings.AnimationSpeed.Fast") },
          { value: 200 },
          { value: 300, label: t("Settings.AnimationSpeed.Normal") },
          { value: 500, label: t("Settings.AnimationSpeed.Slow") },
        ]}
      />
    </Stack>
  );
}

function ThemeChoice() {
  const { t } = useTranslation();
  const { colorScheme, setColorScheme } = useMantineColorScheme();
  const option = (value: "light" | "dark", label: string, Glyph: Icon) => ({
    value,
    label: (
      <Group gap={6} wrap="nowrap" justify="center">
        <Glyph size="1rem" />
        <span>{label}</span>
      </Group>
    ),
  });
  return (
    <Row title={t("Settings.Appearance.Theme")} desc={t("Settings.Appearance.Theme.Desc")}>
      <SegmentedControl
        aria-label={t("Settings.Appearance.Theme")}
        value={colorScheme}
        onChange={(v) => setColorScheme(v as "light" | "dark")}
        data={[
          option("light", t("Settings.Appearance.Theme.Light"), IconSun),
          option("dark", t("Settings.Appearance.Theme.Dark"), IconMoon),
        ]}
      />
    </Row>
  );
}

function LanguageChoice() {
  const { t } = useTranslation();
  const language = i18n.language;
  return (
    <Row title={t("Settings.Appearance.Language")} desc={t("Settings.Appearance.Language.Desc")}>
      <Select
        aria-label={t("Settings.Appearance.Language")}
        w={200}
        allowDeselect={false}
        data={LANGUAGE_CHOICES}
        value={LANGUAGE_CHOICES.some((l) => l.value === language) ? language : "en_US"}
        onChange={(v) => void changeLanguage(v)}
      />
    </Row>
  );
}

/** A slider whose knob moves freely and whose setting is written on release. */
function ReleaseSlider(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  marks: { value: number; label: string }[];
  onRelease: (value: number) => void;
}) {
  const [moving, setMoving] = useState<number | null>(null);
  return (
    <Slider
      w="15rem"
      mb="lg"
      thumbLabel={props.label}
      min={props.min}
      max={props.max}
      step={props.step ?? 1}
      marks={props.marks}
      value={moving ?? props.value}
      onChange={setMoving}
      onChangeEnd={(v) => {
        setMoving(null);
        props.onRelease(v);
      }}
    />
  );
}

function FontSize() {
  const { t } = useTranslation();
  const [value, setValue] = useAtom(fontSizeAtom);
  return (
    <Row title={t("Settings.Appearance.FontSize")} desc={t("Settings.Appearance.FontSize.Desc")}>
      <ReleaseSlider
        label={t("Settings.Appearance.FontSize")}
        value={value}
        min={50}
        max={200}
        step={10}
        marks={[50, 100, 150, 200].map((v) => ({ value: v, label: `${v}%` }))}
        onRelease={setValue}
      />
    </Row>
  );
}

/** A button that opens a list of options under it. */
function Picker(props: {
  label: string;
  current: ReactNode;
  options: { value: string; node: ReactNode }[];
  onChoose: (value: string) => void;
  onHover?: (value: string) => void;
  onClose?: (chosen: boolean) => void;
  alwaysScroll?: boolean;
}) {
  // Read when the list closes, which may happen in the same event as the choice.
  const chosen = useRef(false);
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;
  const combobox = useCombobox({
    onDropdownOpen: () => (chosen.current = false),
    onDropdownClose: () => onClose.current?.(chosen.current),
  });
  return (
    <Combobox
      store={combobox}
      width="10rem"
      onOptionSubmit={(value) => {
        chosen.current = true;
        props.onChoose(value);
        combobox.closeDropdown();
      }}
    >
      <Combobox.Target>
        <Button variant="default" w="10rem" aria-label={props.label} onClick={() => combobox.toggleDropdown()}>
          {props.current}
        </Button>
      </Combobox.Target>
      <Combobox.Dropdown>
        <Combobox.Options>
          <ScrollArea.Autosize mah={200} type={props.alwaysScroll ? "always" : "auto"}>
            {props.options.map((o) => (
              <Combobox.Option key={o.value} value={o.value} onMouseEnter={() => props.onHover?.(o.value)}>
                {o.node}
              </Combobox.Option>
            ))}
          </ScrollArea.Autosize>
        </Combobox.Options>
      </Combobox.Dropdown>
    </Combobox>
  );
}

const PREVIEW_ROLES = ["rook", "knight", "bishop", "queen", "king", "pawn"];

/** Hovering a set shows it at once; closing the list without a choice restores the set. */
function PieceSetPicker() {
  const { t } = useTranslation();
  const [pieceSet, setPieceSet] = useAtom(pieceSetAtom);
  // The set shown before browsing began, while the list is open.
  const before = useRef<string | null>(null);
  const label = PIECE_SETS.find((p) => p.value === pieceSet)?.label ?? "Pick value";
  return (
    <Row title={t("Settings.Appearance.PieceSet")} desc={t("Settings.Appearance.PieceSet.Desc")}>
      <Group gap={4} wrap="nowrap">
        <Group gap={0} wrap="nowrap" data-testid="piece-preview">
          {PREVIEW_ROLES.map((role) => (
            <Box key={role} className={`${role} white`} w="2.5rem" h="2.5rem" style={{ backgroundSize: "cover" }} />
          ))}
        </Group>
        <Picker
          label={t("Settings.Appearance.PieceSet")}
          current={label}
          alwaysScroll
          options={PIECE_SETS.map((p) => ({ value: p.value, node: p.label }))}
          onHover={(value) => {
            before.current ??= pieceSet;
            setPieceSet(value);
          }}
          onChoose={(value) => {
            before.current = null;
            setPieceSet(value);
          }}
          onClose={(chosen) => {
            if (!chosen && before.current !== null) setPieceSet(before.current);
            before.current = null;
          }}
        />
      </Group>
    </Row>
  );
}

function BoardOption({ image }: { image: string }) {
  return (
    <Group gap="xs" wrap="nowrap">
      <Image src={boardSwatch(image)} w={64} h={32} fit="cover" alt="" />
      <Text size="sm">{image.slice(0, image.indexOf("."))}</Text>
    </Group>
  );
}

function BoardImagePicker() {
  const { t } = useTranslation();
  const [image, setImage] = useAtom(boardImageAtom);
  return (
    <Row title={t("Settings.Appearance.BoardImage")} desc={t("Settings.Appearance.BoardImage.Desc")}>
      <Picker
        label={t("Settings.Appearance.BoardImage")}
        current={BOARD_IMAGES.includes(image) ? <BoardOption image={image} /> : "Pick value"}
        options={BOARD_IMAGES.map((i) => ({ value: i, node: <BoardOption image={i} /> }))}
        onChoose={setImage}
      />
    </Row>
  );
}

function AccentSwatches() {
  const { t } = useTranslation();
  const theme = useMantineTheme();
  const { colorScheme } = useMantineColorScheme();
  const [accent, setAccent] = useAtom(primaryColorAtom);
  const dark = colorScheme === "dark";
  return (
    <Row title={t("Settings.Appearance.AccentColor")} desc={t("Settings.Appearance.AccentColor.Desc")}>
      <Group gap={2} w={200}>
        {ACCENT_COLORS.map((name) => (
          <Tooltip key={name} label={name}>
            <ColorSwatch
              component="button"
              aria-label={name}
              aria-pressed={accent === name}
              color={theme.colors[name][dark ? 7 : 5]}
              radius="sm"
              style={{ width: "15%", height: "auto", aspectRatio: "1", cursor: "pointer" }}
              onClick={() => setAccent(name)}
            >
              {accent === name && <CheckIcon width={12} height={12} color={dark ? theme.colors[name][2] : "white"} />}
            </ColorSwatch>
          </Tooltip>
        ))}
      </Group>
    </Row>
  );
}

function Volume() {
  const { t } = useTranslation();
  const [volume, setVolume] = useAtom(soundVolumeAtom);
  const collection = useAtomValue(soundCollectionAtom);
  return (
    <Row title={t("Settings.Sound.Volume")} desc={t("Settings.Sound.Volume.Desc")}>
      <ReleaseSlider
        label={t("Settings.Sound.Volume")}
        value={Math.round(volume * 100)}
        min={0}
        max={100}
        marks={[20, 50, 80].map((v) => ({ value: v, label: `${v}%` }))}
        onRelease={(v) => {
          setVolume(v / 100);
          playSound(collection, v / 100);
        }}
      />
    </Row>
  );
}

function SoundCollection() {
  const { t } = useTranslation();
  const [collection, setCollection] = useAtom(soundCollectionAtom);
  const volume = useAtomValue(soundVolumeAtom);
  return (
    <Row title={t("Settings.Sound.Collection")} desc={t("Settings.Sound.Collection.Desc")}>
      <Picker
        label={t("Settings.Sound.Collection")}
        current={SOUND_COLLECTIONS.find((s) => s.value === collection)?.label ?? "Pick value"}
        options={SOUND_COLLECTIONS.map((s) => ({ value: s.value, node: s.label }))}
        onChoose={(value) => {
          setCollection(value);
          playSound(value, volume);
        }}
      />
    </Row>
  );
}

function KeyCaps({ keys }: { keys: string }) {
  const parts = keys.split("+");
  return (
    <Group gap={4} wrap="nowrap" className="key-caps">
      {parts.map((part, i) => (
        <Group key={i} gap={4} wrap="nowrap">
          {i > 0 && <Text size="sm">+</Text>}
          <Kbd>{part}</Kbd>
        </Group>
      ))}
    </Group>
  );
}

function KeybindTable() {
  const [keybinds, setKeybinds] = useAtom(keybindsAtom);
  const [recording, setRecording] = useState<string | null>(null);
  return (
    <Stack>
      <Group justify="space-between">
        <Title order={3}>Keybinds</Title>
        <Tooltip label="Reset">
          <ActionIcon variant="default" aria-label="Reset" onClick={() => setKeybinds(RESET)}>
            <IconReload size="1rem" />
          </ActionIcon>
        </Tooltip>
      </Group>
      <Table highlightOnHover>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Description</Table.Th>
            <Table.Th>Key</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {Object.entries(keybinds).map(([action, bind]) => (
            <Table.Tr key={action} data-action={action}>
              <Table.Td>{bind.name}</Table.Td>
              <Table.Td>
                {recording === action ? (
                  <KeybindRecorder
                    onCancel={() => setRecording(null)}
                    onConfirm={(keys) => {
                      setKeybinds((now) => ({ ...now, [action]: { name: bind.name, keys } }));
                      setRecording(null);
                    }}
                  />
                ) : (
                  <Box
                    component="button"
                    aria-label={`${bind.name}: ${bind.keys}`}
                    style={{ background: "none", border: 0, padding: 0, cursor: "pointer", color: "inherit" }}
                    onClick={() => setRecording(action)}
                  >
                    <KeyCaps keys={bind.keys} />
                  </Box>
                )}
              </Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
    </Stack>
  );
}

function FolderButton({ fallback }: { fallback: string }) {
  const { t } = useTranslation();
  const [folder, setFolder] = useAtom(documentDirAtom);
  const shown = folder || fallback;
  return (
    <Row title={t("Settings.Directories.Files")} desc={t("Settings.Directories.Files.Desc")}>
      <Button
        variant="default"
        leftSection={<IconFolder size="1rem" />}
        data-testid="document-dir"
        onClick={async () => {
          const chosen = await chooseFolder(shown).catch(() => null);
          if (typeof chosen === "string" && chosen !== "") setFolder(chosen);
        }}
      >
        {shown}
      </Button>
    </Row>
  );
}

type Section = { tab: string; label: string; desc: string; heading?: string; icon: Icon; body: ReactNode };

/** The settings page: nine sections, every control writing its setting at once. */
export function SettingsPage({ version, documentDir }: { version: string; documentDir: string }) {
  const { t } = useTranslation();
  const sections: Section[] = [
    {
      tab: "board",
      label: "Settings.Board",
      desc: t("Settings.Board.Desc"),
      icon: IconChess,
      body: (
        <>
          <SwitchRow label="Settings.PieceDest" setting={showDestsAtom} />
          <SwitchRow label="Settings.MoveHighlight" setting={moveHighlightAtom} />
          <SwitchRow label="Settings.Arrows" setting={showArrowsAtom} />
          <SelectRow
            title="Move notation"
            desc="Choose how to display pieces in notation"
            setting={moveNotationTypeAtom}
            data={[
              { value: "letters", label: "Letters (K Q R B N)" },
              { value: "symbols", label: "Symbols (♔♕♖♗♘)" },
            ]}
          />
          <SelectRow
            title="Ways to Move Pieces"
            desc="Move pieces by dragging, clicking, or both"
            setting={moveMethodAtom}
            data={[
              { value: "drag", label: "Drag" },
              { value: "select", label: "Click" },
              { value: "both", label: "Both" },
            ]}
          />
          <SwitchRow label="Settings.SnapArrows" setting={snapArrowsAtom} />
          <SwitchRow label="Settings.ConsecutiveArrows" setting={showConsecutiveArrowsAtom} />
          <SwitchRow label="Settings.BestMoveArrow" setting={showBestMoveArrowAtom} />
          <SwitchRow label="Settings.MultipleBestMoveArrows" setting={showMultipleBestMoveArrowsAtom} />
          <SwitchRow label="Settings.EraseDrawablesOnClick" setting={eraseDrawablesOnClickAtom} />
          <SwitchRow label="Settings.AutoPromition" setting={autoPromoteAtom} />
          <SwitchRow label="Settings.Coordinates" setting={showCoordinatesAtom} />
          <SwitchRow label="Settings.AutoSave" setting={autoSaveAtom} />
          <SwitchRow label="Settings.PreviewBoard" setting={previewBoardOnHoverAtom} />
          <SwitchRow label="Settings.ScrollThroughMoves" setting={boardScrollAtom} />
          <AnimationSpeed />
        </>
      ),
    },
    {
      tab: "inputs",
      label: "Settings.Inputs",
      desc: t("Settings.Inputs.Desc"),
      icon: IconMouse,
      body: (
        <>
          <SwitchRow label="Settings.Inputs.TextInput" setting={moveInputAtom} />
          <SwitchRow label="Settings.Inputs.SpellCheck" setting={spellCheckAtom} />
        </>
      ),
    },
    {
      tab: "liveAnalysis",
      label: "Settings.LiveAnalysis",
      desc: t("Settings.LiveAnalysis.Desc"),
      icon: IconScan,
      body: (
        <>
          <SwitchRow label="Settings.LiveAnalysis.QuickMode" setting={quickLiveAnalysisAtom} />
          <SwitchRow label="Settings.LiveAnalysis.FallbackOnAmbiguous" setting={quickLiveAnalysisFallbackAtom} />
          <SwitchRow label="Settings.LiveAnalysis.MinimiseMain" setting={quickLiveAnalysisMinimiseMainAtom} />
        </>
      ),
    },
    {
      tab: "report",
      label: "Settings.OpeningReport",
      desc: t("Settings.OpeningReport.Desc"),
      icon: IconFlag,
      body: (
        <>
          <NumberRow
            label="Settings.OpeningReport.PercentCoverage"
            setting={percentageCoverageAtom}
            min={50}
            max={100}
          />
          <NumberRow label="Settings.OpeningReport.MinGames" setting={minimumGamesAtom} min={0} />
        </>
      ),
    },
    {
      tab: "anarchy",
      label: "Settings.Anarchy",
      desc: t("Settings.Anarchy.Desc"),
      icon: IconBolt,
      body: <SwitchRow label="Settings.Anarchy.ForcedVelmora" setting={forcedEnPassantAtom} />,
    },
    {
      tab: "appearance",
      label: "Settings.Appearance",
      desc: t("Settings.Appearance.Desc"),
      icon: IconBrush,
      body: (
        <>
          <ThemeChoice />
          <LanguageChoice />
          <FontSize />
          <PieceSetPicker />
          <BoardImagePicker />
          <AccentSwatches />
        </>
      ),
    },
    {
      tab: "sound",
      label: "Settings.Sound",
      desc: t("Settings.Sound.Desc"),
      icon: IconVolume,
      body: (
        <>
          <Volume />
          <SoundCollection />
        </>
      ),
    },
    {
      tab: "keybinds",
      label: "Settings.Keybinds",
      heading: "Keybinds",
      desc: "Customize keyboard shortcuts",
      icon: IconKeyboard,
      body: <KeybindTable />,
    },
    {
      tab: "directories",
      label: "Settings.Directories",
      desc: t("Settings.Directories.Desc"),
      icon: IconFolder,
      body: <FolderButton fallback={documentDir} />,
    },
  ];
  return (
    <Stack h="100%" gap={0} data-page="Settings">
      <Tabs orientation="vertical" defaultValue="board" style={{ flex: 1, minHeight: 0 }}>
        <Tabs.List>
          {sections.map((s) => (
            <Tabs.Tab key={s.tab} value={s.tab} leftSection={<s.icon size="1rem" />}>
              {t(s.label)}
            </Tabs.Tab>
          ))}
        </Tabs.List>
        {sections.map((s) => (
          <Tabs.Panel key={s.tab} value={s.tab} style={{ overflow: "auto" }}>
            <Stack p="md" gap={0} maw={800}>
              <Title order={2}>{s.heading ?? t(s.label)}</Title>
              <Text size="sm" c="dimmed" mb="md">
                {s.desc}
              </Text>
              {s.body}
            </Stack>
          </Tabs.Panel>
        ))}
      </Tabs>
      <Text size="xs" c="dimmed" ta="right" p="xs">
        Tarvenel v{version}
      </Text>
    </Stack>
  );
}

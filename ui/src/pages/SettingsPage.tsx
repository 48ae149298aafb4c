import { NumberInput, SegmentedControl, Select, Stack, Text, useMantineColorScheme } from "@mantine/core";
import { useAtom } from "jotai";
import { useTranslation } from "react-i18next";
import { ACCENT_COLORS } from "../theme";
import { fontSizeAtom, primaryColorAtom } from "../state/settings";
import { PageFrame } from "./PageFrame";

/** The settings page's frame: the appearance settings that the frame itself uses. */
export function SettingsPage({ version, documentDir }: { version: string; documentDir: string }) {
  const { t } = useTranslation();
  const { colorScheme, setColorScheme } = useMantineColorScheme();
  const [accent, setAccent] = useAtom(primaryColorAtom);
  const [fontSize, setFontSize] = useAtom(fontSizeAtom);
  return (
    <PageFrame title={t("SideBar.Settings")}>
      <Stack maw={480} gap="sm">
        <Text fw={500}>{t("Settings.Appearance.Theme")}</Text>
        <SegmentedControl
          aria-label={t("Settings.Appearance.Theme")}
          value={colorScheme}
          onChange={(v) => setColorScheme(v as "light" | "dark" | "auto")}
          data={[
            { value: "light", label: t("Settings.Appearance.Theme.Light") },
            { value: "dark", label: t("Settings.Appearance.Theme.Dark") },
          ]}
        />
        <Select
          label={t("Settings.Appearance.AccentColor")}
          description={t("Settings.Appearance.AccentColor.Desc")}
          data={[...ACCENT_COLORS]}
          value={accent}
          onChange={(v) => v && setAccent(v)}
          allowDeselect={false}
        />
        <NumberInput
          label={t("Settings.Appearance.FontSize")}
          description={t("Settings.Appearance.FontSize.Desc")}
          min={50}
          max={200}
          step={10}
          value={fontSize}
          onChange={(v) => typeof v === "number" && setFontSize(v)}
        />
        <Text size="sm" c="dimmed" data-testid="document-dir">
          {t("Settings.Directories.Files")}: {documentDir}
        </Text>
        <Text size="sm" c="dimmed">
          {t("Common.Version")} {version}
        </Text>
      </Stack>
    </PageFrame>
  );
}

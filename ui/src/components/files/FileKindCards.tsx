// The five kinds of PGN file as selectable cards, for creating, editing and importing files.
import { Radio, SimpleGrid, Text } from "@mantine/core";
import { useTranslation } from "react-i18next";
import type { FileKind } from "../../state/files";
import { kindLabelKey } from "./fileActions";

// The order offered: the most used kind first.
const OFFERED: readonly FileKind[] = ["game", "repertoire", "tournament", "puzzle", "other"];

export function FileKindCards({ value, onChange }: { value: FileKind; onChange: (kind: FileKind) => void }) {
  const { t } = useTranslation();
  return (
    <Radio.Group label={t("Files.FileType")} value={value} onChange={(v) => onChange(v as FileKind)}>
      <SimpleGrid cols={3} spacing="xs" mt={4}>
        {OFFERED.map((kind) => (
          <Radio.Card key={kind} value={kind} p="xs" radius="md" data-kind={kind}>
            <Text ta="center" size="sm" fw={600}>
              {t(kindLabelKey(kind))}
            </Text>
          </Radio.Card>
        ))}
      </SimpleGrid>
    </Radio.Group>
  );
}

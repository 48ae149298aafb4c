// Annotation symbols for the current move and its comment.
import { ActionIcon, Button, Collapse, Group, Stack, Tooltip } from "@mantine/core";
import { atom, useAtom } from "jotai";
import { useTranslation } from "react-i18next";
import { type Annotation, AnnotationSymbols } from "../../chess/annotations";
import { nodeAtPath } from "../../chess/tree";
import { useTreeStore } from "../../state/gameStore";
import { useTreeOperations } from "../notation/treeOperations";
import { CommentEditor } from "./CommentEditor";

const BASIC: Annotation[] = ["!!", "!", "!?", "?!", "?", "??"];
const ADVANTAGE: Annotation[] = ["+-", "±", "⩲", "=", "∞", "⩱", "∓", "-+"];
const OTHERS: Annotation[] = ["N", "↑↑", "↑", "→", "⇆", "=∞", "⊕", "∆", "□", "⨀", "⊗"];

/** Whether the extra symbols are open; shared by every tab for the run. */
const extraSymbolsOpenAtom = atom(false);

function SymbolButton({ symbol, present }: { symbol: Annotation; present: boolean }) {
  const { t } = useTranslation();
  const { setAnnotation } = useTreeOperations();
  const info = AnnotationSymbols[symbol];
  const name = info.translationKey ? t(`Annotate.${info.translationKey}`) : t(`Annotate.${info.name}`, info.name);
  return (
    <Tooltip label={name}>
      <ActionIcon
        size="lg"
        aria-label={name}
        aria-pressed={present}
        variant={present ? "filled" : "default"}
        color={info.group === "basic" ? info.color : undefined}
        onClick={() => setAnnotation(symbol)}
      >
        {symbol}
      </ActionIcon>
    </Tooltip>
  );
}

function SymbolRow({ symbols, present }: { symbols: Annotation[]; present: readonly Annotation[] }) {
  return (
    <Group gap={4} justify="center">
      {symbols.map((s) => (
        <SymbolButton key={s} symbol={s} present={present.includes(s)} />
      ))}
    </Group>
  );
}

export function AnnotatePanel() {
  const annotations = useTreeStore((s) => nodeAtPath(s.root, s.position).annotations);
  const [open, setOpen] = useAtom(extraSymbolsOpenAtom);
  return (
    <Stack gap="xs" p="xs" data-annotate-panel>
      <SymbolRow symbols={BASIC} present={annotations} />
      <Button size="compact-xs" variant="subtle" onClick={() => setOpen(!open)}>
        {open ? "Fewer symbols" : "More symbols"}
      </Button>
      <Collapse in={open}>
        <Stack gap={4}>
          <SymbolRow symbols={ADVANTAGE} present={annotations} />
          <SymbolRow symbols={OTHERS} present={annotations} />
        </Stack>
      </Collapse>
      <CommentEditor />
    </Stack>
  );
}

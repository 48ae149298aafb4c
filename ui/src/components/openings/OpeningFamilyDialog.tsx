import {
  ActionIcon,
  Badge,
  Box,
  Button,
  Checkbox,
  CloseButton,
  Collapse,
  Group,
  Modal,
  Stack,
  Text,
  TextInput,
  Tooltip,
} from "@mantine/core";
import { IconChevronDown, IconChevronRight, IconSearch } from "@tabler/icons-react";
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  OpeningFamilies,
  type OpeningFamily,
  type OpeningFamilySelection,
  searchOpeningFamilies,
} from "../../chess/openingFamilies";
import classes from "./OpeningFamilyDialog.module.css";

type Props = {
  opened: boolean;
  onClose: () => void;
  selection: OpeningFamilySelection;
  onApply: (selection: Set<string>) => void;
};

function FamilyRow({ family, selected, onToggle }: { family: OpeningFamily; selected: boolean; onToggle: () => void }) {
  const [expanded, setExpanded] = useState(false);
  return (
    <Box className={classes.row} data-selected={selected || undefined} data-family={family.id}>
      <Group gap="sm" wrap="nowrap" onClick={onToggle}>
        <Checkbox
          checked={selected}
          onChange={onToggle}
          onClick={(e) => e.stopPropagation()}
          aria-label={family.name}
        />
        <Text size="sm" flex={1}>
          {family.name}
        </Text>
        <Badge variant="outline" size="sm">
          {family.ecoRange}
        </Badge>
        <ActionIcon
          variant="subtle"
          size="sm"
          aria-label={family.moves}
          aria-expanded={expanded}
          onClick={(e) => {
            e.stopPropagation();
            setExpanded((open) => !open);
          }}
        >
          {expanded ? <IconChevronDown size={14} /> : <IconChevronRight size={14} />}
        </ActionIcon>
      </Group>
      <Collapse in={expanded}>
        <Text size="xs" c="dimmed" pl={34} pt={2}>
          {family.moves}
        </Text>
      </Collapse>
    </Box>
  );
}

/**
 * Chooses the opening families a search keeps. The dialog works on a copy of the selection,
 * made each time it opens; only Apply hands it on, and an empty selection cannot be applied
 * (it would filter nothing, the opposite of what it says).
 */
export function OpeningFamilyDialog({ opened, onClose, selection, onApply }: Props) {
  const { t } = useTranslation();
  // A new picker for each opening, so its working copy starts from the selection even when
  // the dialog opens again before the last closing has faded out.
  const [wasOpened, setWasOpened] = useState(opened);
  const [openings, setOpenings] = useState(0);
  if (opened !== wasOpened) {
    setWasOpened(opened);
    if (opened) setOpenings((n) => n + 1);
  }
  return (
    <Modal opened={opened} onClose={onClose} title={t("OpeningFamilies.Title")} centered size="lg">
      <FamilyPicker key={openings} selection={selection} onClose={onClose} onApply={onApply} />
    </Modal>
  );
}

function FamilyPicker({ selection, onClose, onApply }: Omit<Props, "opened">) {
  const { t } = useTranslation();
  const [working, setWorking] = useState<Set<string>>(() => new Set(selection));
  const [search, setSearch] = useState("");
  const shown = useMemo(() => searchOpeningFamilies(search), [search]);
  const toggle = (id: string) =>
    setWorking((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  return (
    <Stack gap="sm">
      <Group justify="space-between" wrap="nowrap">
        <Text size="sm">{t("OpeningFamilies.Description")}</Text>
        <Badge variant="light" data-testid="family-count">
          {working.size} / {OpeningFamilies.length} {t("OpeningFamilies.Selected")}
        </Badge>
      </Group>
      <TextInput
        placeholder={t("OpeningFamilies.SearchPlaceholder")}
        leftSection={<IconSearch size={16} />}
        value={search}
        onChange={(e) => setSearch(e.currentTarget.value)}
        rightSection={search ? <CloseButton aria-label={t("Common.Reset")} onClick={() => setSearch("")} /> : undefined}
      />
      <Group gap="xs">
        <Tooltip label={t("OpeningFamilies.SelectAll")}>
          <Button variant="default" size="xs" onClick={() => setWorking(new Set(shown.map((f) => f.id)))}>
            {t("OpeningFamilies.SelectAll")}
          </Button>
        </Tooltip>
        <Tooltip label={t("OpeningFamilies.DeselectAll")}>
          <Button variant="default" size="xs" onClick={() => setWorking(new Set())}>
            {t("OpeningFamilies.DeselectAll")}
          </Button>
        </Tooltip>
      </Group>
      <Box h={400} className={classes.list}>
        {shown.length === 0 ? (
          <Text size="sm" c="dimmed" ta="center" py="md">
            {t("OpeningFamilies.NoResults")}
          </Text>
        ) : (
          shown.map((family) => (
            <FamilyRow
              key={family.id}
              family={family}
              selected={working.has(family.id)}
              onToggle={() => toggle(family.id)}
            />
          ))
        )}
      </Box>
      <Group justify="flex-end">
        <Button variant="default" onClick={onClose}>
          {t("Common.Cancel")}
        </Button>
        <Button
          disabled={working.size === 0}
          onClick={() => {
            onApply(new Set(working));
            onClose();
          }}
        >
          {t("OpeningFamilies.Apply")}
        </Button>
      </Group>
    </Stack>
  );
}

/** The opening button of a search form: the selection's size, and the dialog behind it. */
export function OpeningFamilyButton({
  selection,
  onChange,
}: {
  selection: OpeningFamilySelection;
  onChange: (selection: Set<string>) => void;
}) {
  const { t } = useTranslation();
  const [opened, setOpened] = useState(false);
  const count = selection.size;
  return (
    <>
      <Button
        variant="default"
        onClick={() => setOpened(true)}
        rightSection={count > 0 ? <Badge size="sm">{count}</Badge> : undefined}
      >
        {count > 0 ? t("OpeningFamilies.FamiliesSelected", { count }) : t("OpeningFamilies.SelectFamilies")}
      </Button>
      <OpeningFamilyDialog opened={opened} onClose={() => setOpened(false)} selection={selection} onApply={onChange} />
    </>
  );
}

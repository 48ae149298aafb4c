import { ActionIcon, Box, Group, ScrollArea } from "@mantine/core";
import { closestCenter, DndContext, type DragEndEvent, PointerSensor, useSensor, useSensors } from "@dnd-kit/core";
import { horizontalListSortingStrategy, SortableContext } from "@dnd-kit/sortable";
import { IconPlus } from "@tabler/icons-react";
import { useAtom, useAtomValue } from "jotai";
import { useEffect, useState } from "react";
import { activeTabAtom, keybindsAtom, tabsAtom } from "../../state/settings";
import { activateTabAt, closeTab, createNewTab, cycleTabs, moved } from "../../state/tabs";
import { typingTarget, useShortcut, useShortcutList } from "../../utils/shortcuts";
import { TabContent } from "./TabContent";
import { TabHeader } from "./TabHeader";
import { UnsavedChangesDialog } from "./UnsavedChangesDialog";
import classes from "./Tabs.module.css";

const DIGITS = [1, 2, 3, 4, 5, 6, 7, 8, 9].flatMap((n) => [`alt+${n}`, `ctrl+${n}`]).join(",");

/** The board page: the strip of tabs, and below it every tab's page, the active one shown. */
export function TabBar() {
  const [tabs, setTabs] = useAtom(tabsAtom);
  const [active, setActive] = useAtom(activeTabAtom);
  const keys = useAtomValue(keybindsAtom);
  const [editing, setEditing] = useState<string | null>(null);
  // A drag starts only after the pointer has moved, so clicks stay clicks.
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));

  useEffect(() => {
    if (tabs.length === 0) createNewTab();
  }, [tabs.length]);
  // The first tab of a run is active without its id being stored: after a reload, the stored
  // list's first tab is the one that was on show.
  useEffect(() => {
    if (tabs.length > 0 && !tabs.some((t) => t.value === active)) setActive(tabs[0].value);
  }, [tabs, active, setActive]);

  useShortcutList([
    [keys.CLOSE_TAB.keys, () => active && void closeTab(active)],
    [keys.CYCLE_TABS.keys, () => cycleTabs(1)],
    [keys.REVERSE_CYCLE_TABS.keys, () => cycleTabs(-1)],
  ]);
  useShortcut(
    DIGITS,
    (e) => {
      const n = Number(e.code.replace(/\D/g, ""));
      activateTabAt(n === 9 ? Number.MAX_SAFE_INTEGER : n - 1);
    },
    { preventDefault: true },
  );
  useShortcut(
    "f2",
    (e) => {
      // F2 inside the name field ends editing too.
      if (typingTarget(e.target) && editing !== active) return;
      setEditing((now) => (now === active ? null : active));
    },
    { enableOnFormTags: true },
  );

  const onDragEnd = ({ active: dragged, over }: DragEndEvent) => {
    if (!over || dragged.id === over.id) return;
    setTabs((list) =>
      moved(
        list,
        list.findIndex((t) => t.value === dragged.id),
        list.findIndex((t) => t.value === over.id),
      ),
    );
  };

  return (
    <Box data-page="Board" h="100%" style={{ display: "flex", flexDirection: "column" }}>
      <ScrollArea className={classes.strip} scrollbarSize={8} type="auto" scrollbars="x">
        <Group gap="xs" wrap="nowrap" px="xs" h="3.75rem" role="tablist" aria-label="Tabs">
          <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
            <SortableContext items={tabs.map((t) => t.value)} strategy={horizontalListSortingStrategy}>
              {tabs.map((tab) => (
                <TabHeader
                  key={tab.value}
                  tab={tab}
                  selected={tab.value === active}
                  editing={editing === tab.value}
                  setEditing={(on) => setEditing(on ? tab.value : null)}
                  activate={() => setActive(tab.value)}
                />
              ))}
            </SortableContext>
          </DndContext>
          <ActionIcon variant="default" size="lg" aria-label="New tab" onClick={() => createNewTab()}>
            <IconPlus size="1.1rem" />
          </ActionIcon>
        </Group>
      </ScrollArea>
      <div className={classes.pages}>
        {tabs.map((tab) => (
          <div
            key={tab.value}
            className={classes.page}
            data-tab-page={tab.value}
            data-hidden={tab.value === active ? undefined : true}
          >
            <TabContent tab={tab} />
          </div>
        ))}
      </div>
      <UnsavedChangesDialog />
    </Box>
  );
}

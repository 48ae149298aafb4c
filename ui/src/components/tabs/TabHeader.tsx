import { CloseButton, Group, Menu, Text, TextInput, UnstyledButton } from "@mantine/core";
import { useClickOutside } from "@mantine/hooks";
import { useSortable } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { IconCopy, IconEdit, IconX } from "@tabler/icons-react";
import { useState } from "react";
import type { TabRecord } from "../../state/records";
import { closeTab, duplicateTab, renameTab } from "../../state/tabs";
import classes from "./Tabs.module.css";

type Props = {
  tab: TabRecord;
  selected: boolean;
  editing: boolean;
  setEditing: (editing: boolean) => void;
  activate: () => void;
};

/** One tab of the strip: activate, rename in place, close, and its context menu. */
export function TabHeader({ tab, selected, editing, setEditing, activate }: Props) {
  const [menuOpen, setMenuOpen] = useState(false);
  // Ends editing on a press elsewhere; the menu closes itself on one.
  const outside = useClickOutside(() => {
    if (editing) setEditing(false);
  });
  const { attributes, listeners, setNodeRef, transform, transition } = useSortable({ id: tab.value });
  return (
    <div
      ref={setNodeRef}
      className={classes.tabSlot}
      style={{ transform: CSS.Translate.toString(transform), transition }}
    >
      {/* The menu hangs from an anchor under the tab, not from the tab: a menu's target opens
          it on every click, and a left click on a tab only selects it. */}
      <Menu opened={menuOpen} onChange={setMenuOpen} width={200} position="bottom-start">
        <Menu.Target>
          <span className={classes.menuAnchor} aria-hidden />
        </Menu.Target>
        <Menu.Dropdown>
          <Menu.Item leftSection={<IconCopy size="0.9rem" />} onClick={() => duplicateTab(tab.value)}>
            Duplicate Tab
          </Menu.Item>
          <Menu.Item leftSection={<IconEdit size="0.9rem" />} onClick={() => setEditing(true)}>
            Rename Tab
          </Menu.Item>
          <Menu.Item color="red" leftSection={<IconX size="0.9rem" />} onClick={() => void closeTab(tab.value)}>
            Close Tab
          </Menu.Item>
        </Menu.Dropdown>
      </Menu>
      <UnstyledButton
        ref={outside}
        component="div"
        {...attributes}
        {...listeners}
        role="tab"
        aria-label={tab.name}
        aria-selected={selected}
        aria-haspopup="menu"
        data-tab={tab.value}
        className={classes.tab}
        onMouseDown={(e) => {
          if (e.button === 0) activate();
          listeners?.onMouseDown?.(e);
        }}
        onAuxClick={(e) => {
          if (e.button === 1) void closeTab(tab.value);
        }}
        onDoubleClick={() => setEditing(true)}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenuOpen(true);
        }}
      >
        <Group gap={4} wrap="nowrap">
          {editing ? (
            <TextInput
              size="xs"
              autoFocus
              aria-label="Tab name"
              value={tab.name}
              onChange={(e) => renameTab(tab.value, e.currentTarget.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") setEditing(false);
              }}
              onPointerDown={(e) => e.stopPropagation()}
            />
          ) : (
            <Text size="sm" truncate maw="12rem">
              {tab.name}
            </Text>
          )}
          <CloseButton
            size="xs"
            aria-label="Close tab"
            onPointerDown={(e) => e.stopPropagation()}
            onClick={(e) => {
              e.stopPropagation();
              void closeTab(tab.value);
            }}
          />
        </Group>
      </UnstyledButton>
    </div>
  );
}

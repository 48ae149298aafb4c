import { Stack, Tooltip, UnstyledButton } from "@mantine/core";
import {
  IconActivity,
  IconChess,
  IconCpu,
  IconDatabase,
  IconFiles,
  IconScan,
  IconSettings,
  IconUsers,
  type Icon,
} from "@tabler/icons-react";
import { Link, useLocation } from "@tanstack/react-router";
import { useTranslation } from "react-i18next";
import classes from "./SideBar.module.css";

type Entry = { name: string; target: string; icon: Icon };

export const TOP_ENTRIES: Entry[] = [
  { name: "Board", target: "/", icon: IconChess },
  { name: "User", target: "/accounts", icon: IconUsers },
  { name: "Files", target: "/files", icon: IconFiles },
  { name: "Databases", target: "/databases", icon: IconDatabase },
  { name: "Engines", target: "/engines", icon: IconCpu },
  { name: "Live", target: "/live", icon: IconScan },
  { name: "Activity", target: "/activity", icon: IconActivity },
];
export const BOTTOM_ENTRIES: Entry[] = [{ name: "Settings", target: "/settings", icon: IconSettings }];

/** Whether the side bar marks `target` on `path`: "/" only on itself, others on their subtree. */
export function isHighlighted(target: string, path: string): boolean {
  if (target === "/") return path === "/";
  return path === target || path.startsWith(target.endsWith("/") ? target : `${target}/`);
}

function NavLink({ entry, path }: { entry: Entry; path: string }) {
  const { t } = useTranslation();
  const label = t(`SideBar.${entry.name}`);
  const active = isHighlighted(entry.target, path);
  return (
    <Tooltip label={label} position="right">
      <UnstyledButton
        component={Link}
        to={entry.target}
        className={classes.link}
        data-active={active || undefined}
        aria-label={label}
        aria-current={active ? "page" : undefined}
      >
        <entry.icon style={{ width: "1.5rem", height: "1.5rem" }} stroke={1.5} />
      </UnstyledButton>
    </Tooltip>
  );
}

export function SideBar() {
  const path = useLocation({ select: (l) => l.pathname });
  return (
    <nav className={classes.navbar} aria-label="Main">
      <Stack justify="flex-start" gap={0} className={classes.group}>
        {TOP_ENTRIES.map((entry) => (
          <NavLink key={entry.name} entry={entry} path={path} />
        ))}
      </Stack>
      <Stack justify="flex-end" gap={0}>
        {BOTTOM_ENTRIES.map((entry) => (
          <NavLink key={entry.name} entry={entry} path={path} />
        ))}
      </Stack>
    </nav>
  );
}

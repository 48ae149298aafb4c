// The accounts view's choices: which website and account, and which speed of game.
import { Group, Select } from "@mantine/core";
import { useAtomValue } from "jotai";
import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import { sessionsAtom } from "../../state/settings";
import {
  accountsOf,
  ALL_ACCOUNTS,
  ALL_WEBSITES,
  ANY_SPEED,
  type SpeedClass,
  speedsOf,
  websitesOf,
} from "../../state/playerStats";

/** The websites and accounts of a person, from the stored sessions. */
export function usePersonAccounts(player: string) {
  const sessions = useAtomValue(sessionsAtom);
  return useMemo(() => {
    const accounts = accountsOf(sessions, player);
    return { accounts, websites: websitesOf(accounts) };
  }, [sessions, player]);
}

export type WebsiteAccountSelectorProps = {
  player: string;
  website: string | undefined;
  account: string | undefined;
  setWebsite: (website: string) => void;
  setAccount: (account: string) => void;
  /** Whether "All websites" is offered (first). */
  allowAll: boolean;
};

export function WebsiteAccountSelector({
  player,
  website,
  account,
  setWebsite,
  setAccount,
  allowAll,
}: WebsiteAccountSelectorProps) {
  const { accounts, websites } = usePersonAccounts(player);
  const offered = allowAll ? [ALL_WEBSITES, ...websites] : websites;
  const names = website && website !== ALL_WEBSITES ? (accounts[website as keyof typeof accounts] ?? []) : [];
  return (
    <Group grow gap="xs" data-website-account>
      <Select
        label="Website"
        data={offered}
        value={website ?? null}
        allowDeselect={false}
        onChange={(value) => value && setWebsite(value)}
      />
      {website && website !== ALL_WEBSITES && (
        <Select
          label="Account"
          data={[ALL_ACCOUNTS, ...names]}
          value={account ?? ALL_ACCOUNTS}
          allowDeselect={false}
          onChange={(value) => value && setAccount(value)}
        />
      )}
    </Group>
  );
}

// Translation keys; Chess.com's daily games have none.
const SPEED_LABELS: Record<SpeedClass, string> = {
  ultra_bullet: "TimeControl.UltraBullet",
  bullet: "TimeControl.Bullet",
  blitz: "TimeControl.Blitz",
  rapid: "TimeControl.Rapid",
  classical: "TimeControl.Classical",
  correspondence: "TimeControl.Correspondence",
  daily: "",
};

export type TimeControlSelectorProps = {
  website: string;
  value: string | null | undefined;
  setValue: (speed: SpeedClass | typeof ANY_SPEED) => void;
  /** Whether "Any" is offered (first). */
  allowAny: boolean;
};

export function TimeControlSelector({ website, value, setValue, allowAny }: TimeControlSelectorProps) {
  const { t } = useTranslation();
  const data = [
    ...(allowAny ? [{ value: ANY_SPEED, label: "Any" }] : []),
    ...speedsOf(website).map((speed) => ({
      value: speed,
      label: speed === "daily" ? "Daily" : t(SPEED_LABELS[speed]),
    })),
  ];
  return (
    <Select
      label="Time control"
      data={data}
      value={value ?? null}
      allowDeselect={false}
      onChange={(next) => next && setValue(next as SpeedClass | typeof ANY_SPEED)}
      data-time-control
    />
  );
}

// Adds an account of either service: by user name, or for Lichess by signing in in the browser.
import { Autocomplete, Button, Group, Modal, Radio, Stack, Switch, Text, TextInput } from "@mantine/core";
import { useAtom } from "jotai";
import { useMemo, useState } from "react";
import { commands } from "../../bindings";
import { fetchChessComStats } from "../../online/chesscom";
import { fetchLichessAccount } from "../../online/lichess";
import { type AccountKind, USERNAME_RULE, validUsername } from "../../online/names";
import { personOfSession, withSession } from "../../state/accounts";
import { keepAccountToken } from "../../state/accountTokens";
import { sessionsAtom } from "../../state/settings";
import { unwrapResult } from "../../utils/unwrap";
import { ServiceLogo } from "./ServiceLogo";

export function AddAccountDialog({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const [sessions, setSessions] = useAtom(sessionsAtom);
  const people = useMemo(() => [...new Set(sessions.map(personOfSession))], [sessions]);
  const [name, setName] = useState("");
  const [kind, setKind] = useState<AccountKind>("lichess");
  const [username, setUsername] = useState("");
  const [browser, setBrowser] = useState(false);
  const [error, setError] = useState("");

  const add = async (kind: AccountKind, typed: string, player: string, browser: boolean) => {
    if (kind === "chesscom") {
      const stats = await fetchChessComStats(typed);
      if (stats)
        setSessions((all) => withSession(all, { chessCom: { username: typed, stats }, player, updatedAt: Date.now() }));
      return;
    }
    if (!browser) {
      const account = await fetchLichessAccount({ username: typed });
      if (account)
        setSessions((all) =>
          withSession(all, { lichess: { username: typed, account }, player, updatedAt: Date.now() }),
        );
      return;
    }
    let token: string;
    try {
      token = unwrapResult(await commands.authenticate(typed));
    } catch {
      return; // Shown by unwrapResult.
    }
    const account = await fetchLichessAccount({ token, username: typed });
    if (!account) return;
    await keepAccountToken(account.id, account.username, token);
    setSessions((all) =>
      withSession(all, { lichess: { username: account.username, account }, player, updatedAt: Date.now() }),
    );
  };

  const submit = () => {
    const typed = username.trim();
    if (!validUsername(typed)) {
      setError(USERNAME_RULE);
      return;
    }
    setError("");
    onClose();
    void add(kind, typed, name.trim() || typed, browser);
  };

  return (
    <Modal opened={opened} onClose={onClose} title="Add Account" centered>
      <Stack>
        <Autocomplete label="Name" placeholder="Select player" data={people} value={name} onChange={setName} />
        <Radio.Group
          label="Website"
          required
          value={kind}
          onChange={(value) => {
            setKind(value as AccountKind);
            setUsername("");
            setBrowser(false);
            setError("");
          }}
        >
          <Group grow mt={4}>
            {(["lichess", "chesscom"] as const).map((k) => (
              <Radio.Card key={k} value={k} p="sm" radius="md" aria-label={k === "lichess" ? "Lichess" : "Chess.com"}>
                <Group gap="xs" justify="center">
                  <ServiceLogo kind={k} size={24} />
                  <Text fw={600}>{k === "lichess" ? "Lichess" : "Chess.com"}</Text>
                </Group>
              </Radio.Card>
            ))}
          </Group>
        </Radio.Group>
        <TextInput
          label="Username"
          required
          placeholder="Enter your username"
          value={username}
          error={error || undefined}
          onChange={(e) => setUsername(e.currentTarget.value)}
          onKeyDown={(e) => e.key === "Enter" && submit()}
        />
        {kind === "lichess" && (
          <Switch
            label="Login with browser"
            description="Allows faster game downloads"
            checked={browser}
            onChange={(e) => setBrowser(e.currentTarget.checked)}
          />
        )}
        <Button onClick={submit} disabled={username.trim() === ""}>
          Add
        </Button>
      </Stack>
    </Modal>
  );
}

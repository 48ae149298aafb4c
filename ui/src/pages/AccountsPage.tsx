// The online accounts: the groups of accounts by person on the left, the person's statistics
// on the right.
import {
  Accordion,
  ActionIcon,
  Button,
  Card,
  Group,
  ScrollArea,
  SimpleGrid,
  Stack,
  Text,
  TextInput,
  Title,
  Tooltip,
} from "@mantine/core";
import { IconCheck, IconEdit, IconPlus, IconX } from "@tabler/icons-react";
import { useAtom } from "jotai";
import { useCallback, useEffect, useState } from "react";
import { AccountCard } from "../components/accounts/AccountCard";
import { AddAccountDialog } from "../components/accounts/AddAccountDialog";
import { PersonalStats } from "../components/accounts/PersonalStats";
import { fetchChessComStats } from "../online/chesscom";
import { fetchLichessAccount } from "../online/lichess";
import { accountFileName, downloadIdOf } from "../online/names";
import {
  type AccountGroup,
  type AccountSession,
  groupSessions,
  isLichess,
  removeAccount,
  removeGroup,
  renameGroup,
  serviceTotal,
  statBoxes,
} from "../state/accounts";
import { downloadAccountGames } from "../state/accountDownload";
import { accountToken, forgetAccountToken, moveLegacyTokens } from "../state/accountTokens";
import { type DatabaseEntry, listDatabases } from "../state/databases";
import { onDownloadEnd } from "../state/downloads";
import { sessionsAtom } from "../state/settings";

const baseName = (path: string) => path.split(/[/\\]/).pop() ?? path;

function Account({ session, databases }: { session: AccountSession; databases: DatabaseEntry[] }) {
  const [, setSessions] = useAtom(sessionsAtom);
  const kind = isLichess(session) ? "lichess" : "chesscom";
  const username = isLichess(session) ? session.lichess.account.username : session.chessCom.username;
  const file = accountFileName(username, kind, ".db3");
  const database = databases.find((d) => d.type === "success" && baseName(d.file) === file);
  const stored = database?.type === "success" ? database.game_count : 0;
  const total = serviceTotal(session);

  const refresh = async () => {
    if (isLichess(session)) {
      const id = session.lichess.account.id;
      const token = await accountToken(id);
      const account = await fetchLichessAccount({ token, username: session.lichess.username });
      if (account)
        setSessions((all) =>
          all.map((s) =>
            isLichess(s) && s.lichess.account.id === id
              ? { ...s, lichess: { ...s.lichess, account }, updatedAt: Date.now() }
              : s,
          ),
        );
      return;
    }
    const name = session.chessCom.username;
    const stats = await fetchChessComStats(name);
    if (stats)
      setSessions((all) =>
        all.map((s) =>
          !isLichess(s) && s.chessCom.username === name
            ? { ...s, chessCom: { ...s.chessCom, stats }, updatedAt: Date.now() }
            : s,
        ),
      );
  };
  const remove = () => {
    setSessions((all) => removeAccount(all, session));
    if (isLichess(session)) void forgetAccountToken(session.lichess.account.id);
  };
  const download = async (start: Date | null, end: Date | null) => {
    const token = isLichess(session) ? await accountToken(session.lichess.account.id) : null;
    const outcome = await downloadAccountGames({
      kind,
      username,
      database: database?.file ?? null,
      start,
      end,
      expected: Math.max(0, total - stored),
      token,
    });
    return outcome !== "importFailed";
  };
  return (
    <AccountCard
      kind={kind}
      database={database}
      title={username}
      updatedAt={session.updatedAt}
      total={total}
      stats={statBoxes(session)}
      onRemove={remove}
      onRefresh={() => void refresh()}
      onDownload={download}
    />
  );
}

function AccountGroupCard({ group, databases }: { group: AccountGroup; databases: DatabaseEntry[] }) {
  const [sessions, setSessions] = useAtom(sessionsAtom);
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(group.name);
  const rename = () => {
    setSessions((all) => renameGroup(all, group.name, text));
    setEditing(false);
  };
  const remove = () => {
    const { kept, tokens } = removeGroup(sessions, group.name);
    setSessions(kept);
    for (const id of tokens) void forgetAccountToken(id);
  };
  return (
    <Card withBorder data-account-group={group.name}>
      <Group justify="space-between" mb="xs">
        {editing ? (
          <TextInput
            aria-label="Person's name"
            variant="unstyled"
            style={{ textDecoration: "underline" }}
            value={text}
            onChange={(e) => setText(e.currentTarget.value)}
            onKeyDown={(e) => e.key === "Enter" && rename()}
          />
        ) : (
          <Text fw={700} size="lg">
            {group.name}
          </Text>
        )}
        <Group gap={4}>
          {editing ? (
            <ActionIcon variant="subtle" aria-label="Save name" onClick={rename}>
              <IconCheck size="1.1rem" />
            </ActionIcon>
          ) : (
            <ActionIcon
              variant="subtle"
              aria-label="Edit name"
              onClick={() => {
                setText(group.name);
                setEditing(true);
              }}
            >
              <IconEdit size="1.1rem" />
            </ActionIcon>
          )}
          <Tooltip label="Remove">
            <ActionIcon variant="subtle" color="red" aria-label="Remove group" onClick={remove}>
              <IconX size="1.1rem" />
            </ActionIcon>
          </Tooltip>
        </Group>
      </Group>
      <Accordion multiple variant="separated">
        {group.sessions.map((session) => (
          <Account
            key={
              isLichess(session)
                ? downloadIdOf("lichess", session.lichess.account.username)
                : downloadIdOf("chesscom", session.chessCom.username)
            }
            session={session}
            databases={databases}
          />
        ))}
      </Accordion>
    </Card>
  );
}

export function AccountsPage() {
  const [sessions] = useAtom(sessionsAtom);
  const [databases, setDatabases] = useState<DatabaseEntry[]>([]);
  const [adding, setAdding] = useState(false);
  const reload = useCallback(() => {
    void listDatabases().then(setDatabases);
  }, []);
  useEffect(() => {
    reload();
    void moveLegacyTokens();
    return onDownloadEnd(reload);
  }, [reload]);
  return (
    <SimpleGrid cols={2} p="md" h="100%" data-page="Accounts">
      <Stack style={{ minHeight: 0 }}>
        <Title>Accounts</Title>
        <ScrollArea style={{ flex: 1 }}>
          <Stack>
            {groupSessions(sessions).map((group) => (
              <AccountGroupCard key={group.name} group={group} databases={databases} />
            ))}
          </Stack>
        </ScrollArea>
        <Group>
          <Button leftSection={<IconPlus size="1rem" />} onClick={() => setAdding(true)}>
            Add Account
          </Button>
        </Group>
        <AddAccountDialog opened={adding} onClose={() => setAdding(false)} />
      </Stack>
      <ScrollArea>
        <PersonalStats databases={databases} />
      </ScrollArea>
    </SimpleGrid>
  );
}

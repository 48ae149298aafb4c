// The database chosen on the databases page: its games, players and tournaments.
import { ActionIcon, Group, Stack, Tabs, Text, Title } from "@mantine/core";
import { IconArrowBackUp } from "@tabler/icons-react";
import { useNavigate } from "@tanstack/react-router";
import { type ViewTab, useDatabaseView } from "../../state/databaseView";
import { GamesTab } from "./GamesTab";
import { PlayersTab } from "./PlayersTab";
import { TournamentsTab } from "./TournamentsTab";

const panel = { flex: 1, minHeight: 0 };

/** The view under "/databases/$databaseId"; `databaseId` is the title in the address. */
export function DatabaseView({ databaseId }: { databaseId: string }) {
  const navigate = useNavigate();
  const database = useDatabaseView((s) => s.database);
  const activeTab = useDatabaseView((s) => s.activeTab);
  const setActiveTab = useDatabaseView((s) => s.setActiveTab);
  const clearDatabase = useDatabaseView((s) => s.clearDatabase);
  if (!database || database.type !== "success")
    return (
      <Text c="dimmed" p="md" data-page={databaseId}>
        No database selected
      </Text>
    );
  const file = database.file;
  return (
    <Stack h="100%" p="md" gap="sm" data-page={databaseId} data-database-view={file}>
      <Group gap="xs" wrap="nowrap">
        <ActionIcon
          variant="subtle"
          aria-label="Back to the databases"
          onClick={() => {
            clearDatabase();
            void navigate({ to: "/databases" });
          }}
        >
          <IconArrowBackUp />
        </ActionIcon>
        <Title order={1} data-view-title>
          {database.title}
        </Title>
      </Group>
      <Tabs
        key={file}
        value={activeTab}
        onChange={(v) => setActiveTab((v ?? "games") as ViewTab)}
        keepMounted={false}
        style={{ ...panel, display: "flex", flexDirection: "column" }}
      >
        <Tabs.List>
          <Tabs.Tab value="games">Games</Tabs.Tab>
          <Tabs.Tab value="players">Players</Tabs.Tab>
          <Tabs.Tab value="tournaments">Tournaments</Tabs.Tab>
        </Tabs.List>
        <Tabs.Panel value="games" pt="sm" style={panel}>
          <GamesTab file={file} />
        </Tabs.Panel>
        <Tabs.Panel value="players" pt="sm" style={panel}>
          <PlayersTab file={file} />
        </Tabs.Panel>
        <Tabs.Panel value="tournaments" pt="sm" style={panel}>
          <TournamentsTab file={file} />
        </Tabs.Panel>
      </Tabs>
    </Stack>
  );
}

// The rating federation's record of a player: looked up by name once per name while open.
import { ActionIcon, Badge, Group, Modal, Paper, SimpleGrid, Stack, Text, Tooltip } from "@mantine/core";
import { IconExternalLink } from "@tabler/icons-react";
import { useEffect, useState } from "react";
import { countryOfIoc, flagOf } from "../../utils/countries";
import { type FidePlayer, fideProfileUrl, findFidePlayer } from "../../utils/fide";
import { openWithDefault } from "../../utils/shell";

type LookUp =
  | { state: "loading" }
  | { state: "found"; player: FidePlayer }
  | { state: "missing" }
  | { state: "failed"; message: string };

/** The look-up of `name` while `open`: a later name or a close drops an earlier answer. */
function useFideLookUp(open: boolean, name: string): LookUp {
  const [result, setResult] = useState<{ name: string; lookUp: LookUp } | null>(null);
  useEffect(() => {
    if (!open) return;
    let current = true;
    setResult({ name, lookUp: { state: "loading" } });
    findFidePlayer(name).then(
      (player) => current && setResult({ name, lookUp: player ? { state: "found", player } : { state: "missing" } }),
      (e: unknown) =>
        current &&
        setResult({ name, lookUp: { state: "failed", message: e instanceof Error ? e.message : String(e) } }),
    );
    return () => {
      current = false;
    };
  }, [open, name]);
  return result?.name === name ? result.lookUp : { state: "loading" };
}

function Rating({ label, value }: { label: string; value: number | null | undefined }) {
  return (
    <Paper withBorder p="xs" data-rating={label}>
      <Text size="xs" c="dimmed">
        {label}
      </Text>
      <Text fw={700}>{typeof value === "number" && value > 0 ? value : "Not Rated"}</Text>
    </Paper>
  );
}

function Federation({ code }: { code: string }) {
  const country = countryOfIoc(code);
  return (
    <Tooltip label={country?.name ?? code}>
      <Text span size="xl" data-federation={code} aria-label={country?.name ?? code}>
        {country ? flagOf(country.alpha2) : code}
      </Text>
    </Tooltip>
  );
}

function Found({ player, asked }: { player: FidePlayer; asked: string }) {
  return (
    <Stack gap="sm" data-fide-player>
      <Group gap="xs">
        <Text fw={700}>{player.name}</Text>
        {player.title && <Badge>{player.title}</Badge>}
        {player.federation && <Federation code={player.federation} />}
      </Group>
      {player.name !== asked && (
        <Text size="sm">
          Closest match to <u>{asked}</u>
        </Text>
      )}
      <Group gap="lg">
        {player.sex && <Text size="sm">Sex: {player.sex}</Text>}
        {player.birth_year && <Text size="sm">Born: {player.birth_year}</Text>}
      </Group>
      <SimpleGrid cols={3} spacing="xs">
        <Rating label="Standard" value={player.standard} />
        <Rating label="Rapid" value={player.rapid} />
        <Rating label="Blitz" value={player.blitz} />
      </SimpleGrid>
    </Stack>
  );
}

export function FidePlayerDialog({
  open,
  setOpen,
  name,
}: {
  open: boolean;
  setOpen: (open: boolean) => void;
  name: string;
}) {
  const lookUp = useFideLookUp(open, name);
  const profile = lookUp.state === "found" ? fideProfileUrl(lookUp.player.id) : null;
  return (
    <Modal
      opened={open}
      onClose={() => setOpen(false)}
      title={
        <Group gap="xs">
          <Text fw={600}>FIDE Player Info</Text>
          {profile && (
            <Tooltip label="Profile">
              <ActionIcon
                variant="subtle"
                component="a"
                href={profile}
                aria-label="FIDE profile"
                onClick={(e) => {
                  e.preventDefault();
                  void openWithDefault(profile);
                }}
              >
                <IconExternalLink size="1rem" />
              </ActionIcon>
            </Tooltip>
          )}
        </Group>
      }
    >
      {lookUp.state === "loading" && <Text>Loading...</Text>}
      {lookUp.state === "found" && <Found player={lookUp.player} asked={name} />}
      {lookUp.state === "missing" && <Text>Player not found</Text>}
      {lookUp.state === "failed" && (
        <Text c="red" data-fide-error>
          There was an error searching for {name}
          <br />
          {lookUp.message}
        </Text>
      )}
    </Modal>
  );
}

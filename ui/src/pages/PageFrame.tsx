import { Stack, Text, Title } from "@mantine/core";
import type { ReactNode } from "react";

/** The frame of a page: its title, and what the page holds so far. */
export function PageFrame({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <Stack p="md" gap="md" h="100%" data-page={title}>
      <Title order={1}>{title}</Title>
      {children ?? <Text c="dimmed">Nothing here yet.</Text>}
    </Stack>
  );
}

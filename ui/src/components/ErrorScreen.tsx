import { Anchor, Button, Code, Group, Stack, Text, Title } from "@mantine/core";
import { useNavigate } from "@tanstack/react-router";
import { useState } from "react";
import { serviceUrl } from "../services";

/** Shown in place of a page whose loading or rendering throws. */
export function ErrorScreen({ error }: { error: unknown }) {
  const navigate = useNavigate();
  const [copied, setCopied] = useState(false);
  const isError = error instanceof Error;
  return (
    <Stack p="md" maw={900} role="alert">
      <Title order={2}>An error occurred</Title>
      {isError ? (
        <>
          <Text>
            <b>{error.name}:</b> {error.message}
          </Text>
          <Code block>{error.stack}</Code>
          {error.cause !== undefined && <Code block>{String(error.cause)}</Code>}
        </>
      ) : (
        <Text>
          <b>Unexpected Error:</b> {JSON.stringify(error)}
        </Text>
      )}
      <Group>
        {isError && (
          <Button
            color={copied ? "teal" : undefined}
            onClick={async () => {
              await navigator.clipboard.writeText(`${error.message}\n${error.stack}`);
              setCopied(true);
            }}
          >
            {copied ? "Copied" : "Copy stack strace"}
          </Button>
        )}
        <Button
          variant="default"
          onClick={async () => {
            await navigate({ to: "/" });
            window.location.reload();
          }}
        >
          Reload
        </Button>
      </Group>
      <Text>
        Please report this on the{" "}
        <Anchor href={serviceUrl("community")} target="_blank">
          Discord server
        </Anchor>
      </Text>
    </Stack>
  );
}

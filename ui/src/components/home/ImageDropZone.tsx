// A box that takes one image: dropped on it, chosen after a click, or pasted while it shows.
import { Group, Stack, Text } from "@mantine/core";
import { Dropzone } from "@mantine/dropzone";
import "@mantine/dropzone/styles.css";
import { IconPhoto, IconPhotoPlus } from "@tabler/icons-react";
import { useEffect, useRef } from "react";

export function ImageDropZone({ onImage }: { onImage: (file: File) => void }) {
  const latest = useRef(onImage);
  latest.current = onImage;
  useEffect(() => {
    const paste = (e: ClipboardEvent) => {
      const item = [...(e.clipboardData?.items ?? [])].find((i) => i.kind === "file" && i.type.startsWith("image/"));
      const file = item?.getAsFile();
      if (!file) return;
      e.preventDefault();
      latest.current(file);
    };
    window.addEventListener("paste", paste);
    return () => window.removeEventListener("paste", paste);
  }, []);
  return (
    <Dropzone
      accept={["image/*"]}
      multiple={false}
      onDrop={(files) => files[0] && latest.current(files[0])}
      data-testid="image-drop-zone"
    >
      <Stack align="center" gap="xs" py="lg" style={{ pointerEvents: "none" }}>
        <Group gap="xs">
          <IconPhoto size={32} stroke={1.5} />
          <IconPhotoPlus size={32} stroke={1.5} />
        </Group>
        <Text>Drop a chess board image or click to upload</Text>
        <Text size="xs" c="dimmed">
          Supports PNG, JPG, WEBP, HEIC. You can also paste from clipboard (Cmd+V).
        </Text>
      </Stack>
    </Dropzone>
  );
}

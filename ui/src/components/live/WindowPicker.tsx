// The desktop's windows, a preview of the chosen one and the crop dragged on it.
import { ActionIcon, Box, Button, Group, Loader, ScrollArea, Stack, Text, TextInput } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { IconRefresh } from "@tabler/icons-react";
import { type PointerEvent, useCallback, useEffect, useRef, useState } from "react";
import { commands, type WindowCropRegion, type WindowInfo, type WindowPreview } from "../../bindings";
import { cropAccepted, cropRegion, MIN_CROP, type Point } from "../../state/live";

type Drag = { from: Point; to: Point; dragging: boolean };

const failure = (title: string, error: unknown) => notifications.show({ title, message: String(error), color: "red" });

function WindowList({ onSelect, busy }: { onSelect: (w: WindowInfo) => void; busy: boolean }) {
  const [windows, setWindows] = useState<WindowInfo[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [filter, setFilter] = useState("");

  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      const answer = await commands.listCapturableWindows();
      if (answer.status === "ok") setWindows(answer.data);
      else failure("Failed to list windows", answer.error);
    } catch (e) {
      failure("Failed to list windows", e instanceof Error ? e.message : e);
    } finally {
      setLoading(false);
    }
  }, []);
  useEffect(() => void refresh(), [refresh]);

  const needle = filter.toLowerCase();
  const shown = (windows ?? []).filter(
    (w) => w.title.toLowerCase().includes(needle) || w.appName.toLowerCase().includes(needle),
  );
  return (
    <Stack gap="xs">
      <Group justify="space-between">
        <Text>Pick the window containing the chess board.</Text>
        <ActionIcon variant="default" aria-label="Refresh window list" onClick={() => void refresh()}>
          {loading ? <Loader size="xs" /> : <IconRefresh size={16} />}
        </ActionIcon>
      </Group>
      <Text size="xs" c="dimmed">
        On macOS, windows in native fullscreen on a different Space are hidden. Switch to that Space, then click Refresh
        to see them.
      </Text>
      {windows !== null && windows.length === 0 ? (
        <Text c="dimmed">
          No capturable windows. Make sure the chess site&apos;s window is open and not minimised, then refresh.
        </Text>
      ) : (
        windows !== null && (
          <>
            <TextInput
              placeholder="Filter by app or title..."
              data-autofocus
              autoFocus
              value={filter}
              onChange={(e) => setFilter(e.currentTarget.value)}
            />
            <ScrollArea h={360}>
              {shown.length === 0 && <Text c="dimmed">{`No windows match "${filter}".`}</Text>}
              <Stack gap={4}>
                {shown.map((w) => (
                  <Group
                    key={w.id}
                    justify="space-between"
                    wrap="nowrap"
                    p={6}
                    data-testid="capturable-window"
                    data-window-id={w.id}
                    style={{ border: "1px solid var(--mantine-color-default-border)", borderRadius: 4 }}
                    onDoubleClick={() => !busy && onSelect(w)}
                  >
                    <Box style={{ minWidth: 0 }}>
                      <Text fw={600} truncate>
                        {w.appName || "Unknown app"}
                      </Text>
                      <Text size="sm" truncate>
                        {w.title || "(no title)"}
                      </Text>
                      <Text size="xs" c="dimmed">
                        {w.width} × {w.height}
                      </Text>
                    </Box>
                    <Button size="xs" disabled={busy} onClick={() => onSelect(w)}>
                      Select
                    </Button>
                  </Group>
                ))}
              </Stack>
            </ScrollArea>
          </>
        )
      )}
    </Stack>
  );
}

/** The preview with the crop dragged on it; the crop is measured once the picture has loaded. */
export function PreviewCrop({
  preview,
  url,
  onBack,
  onCrop,
}: {
  preview: WindowPreview;
  url: string;
  onBack: () => void;
  onCrop: (crop: WindowCropRegion) => void;
}) {
  const image = useRef<HTMLImageElement>(null);
  const [loaded, setLoaded] = useState(false);
  const [drag, setDrag] = useState<Drag | null>(null);

  const pointOf = (e: { clientX: number; clientY: number }): Point => {
    const box = image.current!.getBoundingClientRect();
    return {
      x: Math.min(box.width, Math.max(0, e.clientX - box.left)),
      y: Math.min(box.height, Math.max(0, e.clientY - box.top)),
    };
  };
  const start = (e: PointerEvent) => {
    // Before the picture has its size there is nothing to measure a crop against.
    if (!loaded || !image.current) return;
    e.preventDefault();
    const p = pointOf(e);
    setDrag({ from: p, to: p, dragging: true });
  };
  useEffect(() => {
    if (!drag?.dragging) return;
    const move = (e: globalThis.PointerEvent) => setDrag((d) => d && { ...d, to: pointOf(e) });
    const end = () => setDrag((d) => d && { ...d, dragging: false });
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
    };
  }, [drag?.dragging]);

  const shown = image.current ? { width: image.current.clientWidth, height: image.current.clientHeight } : null;
  const original = { width: preview.originalWidth, height: preview.originalHeight };
  const crop = drag && shown ? cropRegion(preview.windowId, drag.from, drag.to, shown, original) : null;
  const accepted = crop !== null && cropAccepted(crop);
  const box = drag && {
    left: Math.min(drag.from.x, drag.to.x),
    top: Math.min(drag.from.y, drag.to.y),
    width: Math.abs(drag.to.x - drag.from.x),
    height: Math.abs(drag.to.y - drag.from.y),
  };
  return (
    <Stack gap="xs">
      <Text>
        Drag to crop to the chess board. Minimum {MIN_CROP} × {MIN_CROP} image pixels.
      </Text>
      <Box pos="relative" style={{ display: "inline-block", alignSelf: "flex-start", lineHeight: 0 }}>
        <img
          ref={image}
          src={url}
          alt="Window preview"
          data-testid="window-preview"
          data-loaded={loaded}
          draggable={false}
          onLoad={() => setLoaded(true)}
          onPointerDown={start}
          style={{
            maxWidth: "100%",
            maxHeight: "65vh",
            cursor: loaded ? "crosshair" : "default",
            userSelect: "none",
            touchAction: "none",
          }}
        />
        {box && (
          <div
            data-testid="crop-rectangle"
            style={{
              position: "absolute",
              pointerEvents: "none",
              ...box,
              border: "2px solid #f0b429",
              background: "rgba(240, 180, 41, 0.12)",
              boxSizing: "border-box",
            }}
          />
        )}
      </Box>
      <Group justify="space-between">
        <Button variant="default" onClick={onBack}>
          Back
        </Button>
        <Text size="sm" data-testid="crop-size">
          {crop ? `${crop.width} × ${crop.height} px${accepted ? "" : ` (min ${MIN_CROP})`}` : "Drag to select"}
        </Text>
        <Button disabled={!accepted} onClick={() => crop && onCrop(crop)}>
          Use this crop
        </Button>
      </Group>
    </Stack>
  );
}

/** Lists the windows; the chosen one's preview takes a crop, which goes to `onSelect`. */
export function WindowPicker({ onSelect }: { onSelect: (crop: WindowCropRegion) => void }) {
  const [preview, setPreview] = useState<{ preview: WindowPreview; url: string } | null>(null);
  const [loading, setLoading] = useState(false);
  useEffect(() => () => void (preview && URL.revokeObjectURL(preview.url)), [preview]);

  const select = async (w: WindowInfo) => {
    setLoading(true);
    try {
      const answer = await commands.captureWindowPreview(w.id);
      if (answer.status === "error") return failure("Preview failed", answer.error);
      const url = URL.createObjectURL(new Blob([new Uint8Array(answer.data.jpegBytes)], { type: "image/jpeg" }));
      setPreview({ preview: answer.data, url });
    } catch (e) {
      failure("Preview failed", e instanceof Error ? e.message : e);
    } finally {
      setLoading(false);
    }
  };
  if (preview)
    return (
      <PreviewCrop
        key={preview.url}
        preview={preview.preview}
        url={preview.url}
        onBack={() => setPreview(null)}
        onCrop={onSelect}
      />
    );
  return <WindowList onSelect={(w) => void select(w)} busy={loading} />;
}

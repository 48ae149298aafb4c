// Which side of a recognised board is at the bottom: how it was found, a switch, and the
// confirmation the user gives when it could not be found.
import { Alert, Badge, Button, Group, SegmentedControl, Stack, Text } from "@mantine/core";
import type { DetectionResult } from "../../bindings";
import type { Color } from "../../chess/tree";
import { detectedOrientation } from "../../state/live";

function SourceBadge({ detection }: { detection: DetectionResult }) {
  const percent = Math.round(detection.orientation_confidence * 100);
  if (detection.orientation_source === "labels")
    return <Badge color="teal">{`Detected from rank labels (${percent}%)`}</Badge>;
  if (detection.orientation_source === "pieces")
    return <Badge color="blue">{`Guessed from piece layout (${percent}%)`}</Badge>;
  return <Badge color="yellow">Could not auto-detect</Badge>;
}

export function OrientationConfirm({
  detection,
  orientation,
  onChange,
  confirmed,
  onConfirmed,
}: {
  detection: DetectionResult;
  orientation: Color;
  onChange: (orientation: Color) => void;
  confirmed: boolean;
  onConfirmed: (confirmed: boolean) => void;
}) {
  const detected = detectedOrientation(detection).orientation;
  const ambiguous = detection.orientation_source === "ambiguous";
  const choose = (next: Color) => {
    onChange(next);
    if (next !== detected) onConfirmed(true);
    else if (ambiguous) onConfirmed(false);
  };
  return (
    <Stack gap="xs" data-testid="orientation-confirm">
      <Group gap="xs">
        <Text fw={600}>Board orientation</Text>
        <SourceBadge detection={detection} />
      </Group>
      <SegmentedControl
        value={orientation}
        onChange={(v) => choose(v as Color)}
        data={[
          { value: "white", label: "White ↓" },
          { value: "black", label: "Black ↓" },
        ]}
      />
      {ambiguous && !confirmed && (
        <Alert color="yellow">
          <Stack gap="xs">
            <Text size="sm">
              We couldn&apos;t determine which side is at the bottom from the rank labels or piece layout. Please pick
              the orientation that matches the board in your screenshot.
            </Text>
            <Button size="xs" variant="light" onClick={() => onConfirmed(true)} style={{ alignSelf: "flex-start" }}>
              Orientation looks right
            </Button>
          </Stack>
        </Alert>
      )}
    </Stack>
  );
}

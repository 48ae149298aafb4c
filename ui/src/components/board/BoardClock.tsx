import { Progress } from "@mantine/core";
import { formatClock, type ClockView } from "./clocks";
import classes from "./Board.module.css";

/** One side's time; the side not to move is dimmed, and an unknown time is hidden. */
export function BoardClock({ clock, running, color }: { clock: ClockView; running: boolean; color: string }) {
  if (clock.time === null) return <div className={classes.clock} />;
  const share = clock.base ? Math.min(100, (clock.time / clock.base) * 100) : 0;
  return (
    <div className={classes.clock} data-waiting={!running} data-testid={`clock-${color}`}>
      <div>{formatClock(clock.time)}</div>
      <Progress value={share} size="xs" animated={running} />
    </div>
  );
}

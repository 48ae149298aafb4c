import { Box, Button } from "@mantine/core";
import { type ReactNode, useEffect, useRef, useState } from "react";
import type { EventHandler, UnlistenFn } from "../bridge";

export type ProgressPayload = { id: string; progress: number; finished: boolean };
export type ProgressLabels = { action: string; inProgress: string; completed: string; finalizing?: string };

/** A progress event's share, kept within 0..100; a value that is not a number counts as 100. */
export function progressOf(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 100;
  return Math.min(100, Math.max(0, Math.round(value)));
}

export function progressLabel(labels: ProgressLabels, state: { done: boolean; progress: number; inProgress: boolean }) {
  if (state.done) return labels.completed;
  if (state.progress === 0 && !state.inProgress) return labels.action;
  if (state.progress === 100) return labels.finalizing ?? labels.inProgress;
  return labels.inProgress;
}

type Props = {
  id: string;
  initInstalled: boolean;
  progressEvent: { listen: (handler: EventHandler<ProgressPayload>) => Promise<UnlistenFn> };
  onClick: (id: string) => void;
  leftIcon?: ReactNode;
  labels: ProgressLabels;
  disabled?: boolean;
  redoable?: boolean;
  inProgress: boolean;
  setInProgress: (value: boolean) => void;
};

/**
 * A full-width button that starts an action, then follows its progress event by id. Only the
 * work this page asked for counts: events of the same id from before a reload, whose work the
 * page no longer waits for, neither show progress nor mark the action done.
 */
export function ProgressButton(props: Props) {
  const { id, progressEvent, inProgress, setInProgress } = props;
  const [progress, setProgress] = useState(0);
  const [done, setDone] = useState(props.initInstalled);
  const running = useRef(inProgress);
  // Stays set after the work's answer until its "finished" event, which may arrive later.
  const asked = useRef(inProgress);

  useEffect(() => {
    running.current = inProgress;
    if (inProgress) asked.current = true;
    else setProgress(0);
  }, [inProgress]);

  useEffect(() => {
    let unlisten: UnlistenFn | undefined;
    let unmounted = false;
    progressEvent
      .listen(({ payload }) => {
        if (payload.id !== id) return;
        if (payload.finished) {
          if (!asked.current) return;
          asked.current = false;
          setInProgress(false);
          setDone(true);
          setProgress(0);
        } else if (running.current) {
          setProgress(progressOf(payload.progress));
        }
      })
      .then((stop) => (unmounted ? stop() : (unlisten = stop)));
    return () => {
      unmounted = true;
      unlisten?.();
    };
  }, [id, progressEvent, setInProgress]);

  return (
    <Button
      fullWidth
      pos="relative"
      leftSection={props.leftIcon}
      color={done ? "green" : undefined}
      disabled={inProgress || (done && !props.redoable) || props.disabled}
      onClick={() => props.onClick(id)}
      styles={{ label: { zIndex: 1 } }}
    >
      {progress !== 0 && <Box pos="absolute" left={0} top={0} h="100%" w={`${progress}%`} bg="rgba(255,255,255,0.2)" />}
      {progressLabel(props.labels, { done, progress, inProgress })}
    </Button>
  );
}

// What the core tells of local engines, asked once per path and run: the declared options,
// and whether the executable is there.
import { useEffect, useState } from "react";
import { commands, type EngineConfig } from "../../bindings";
import { unwrapResult } from "../../utils/unwrap";

const configs = new Map<string, Promise<EngineConfig>>();

/** The engine's name and options; a failure is shown (and asked again next time). */
export function engineConfig(path: string): Promise<EngineConfig> {
  let known = configs.get(path);
  if (!known) {
    known = commands.getEngineConfig(path).then(unwrapResult);
    configs.set(path, known);
    known.catch(() => configs.delete(path));
  }
  return known;
}

/** The configuration of the engine at `path` once known; null before and after a failure. */
export function useEngineConfig(path: string | null): EngineConfig | null {
  const [config, setConfig] = useState<{ path: string; config: EngineConfig } | null>(null);
  useEffect(() => {
    if (!path) return;
    let live = true;
    engineConfig(path).then(
      (c) => live && setConfig({ path, config: c }),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [path]);
  return config && config.path === path ? config.config : null;
}

/** False when the file at `path` is known to be missing; true while unknown. */
export function useFilePresent(path: string | null): boolean {
  const [missing, setMissing] = useState<string | null>(null);
  useEffect(() => {
    if (!path) return;
    let live = true;
    void commands.fileExists(path).then(
      (r) => live && setMissing(r.status === "ok" && !r.data ? path : null),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [path]);
  return missing !== path;
}

export type Call = {
  id: number;
  command: string;
  args: unknown;
  start: number;
  end: number | null;
  ok?: unknown;
  error?: unknown;
};

export type RunningBridge = {
  /** The address that opens the interface, the bridge's key in its parameter "key". */
  url: string;
  key: string;
  /** The address of `path` (default "/"), a query of its own kept, with the key. */
  address(path?: string): string;
  home: string;
  dataFolder: string;
  logText(): string;
  waitForLog(pattern: RegExp, ms?: number): Promise<void>;
  calls(): Promise<Call[]>;
  clearCalls(): Promise<void>;
  queueDialog(command: "open" | "save" | "ask" | "confirm" | "message", answer: unknown): Promise<void>;
  menu(): Promise<unknown[] | null>;
  chooseMenu(id: string): Promise<void>;
  state(): Promise<{ window: Record<string, unknown>; exits: number[]; restarts: number }>;
  kill(): Promise<void>;
  stop(): Promise<void>;
};

export function startBridge(extraArgs?: string[], options?: { env?: Record<string, string> }): Promise<RunningBridge>;
export function eventually(check: () => boolean | Promise<boolean>, ms?: number, message?: () => string): Promise<void>;

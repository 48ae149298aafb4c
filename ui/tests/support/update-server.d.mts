export function makeSigningKey(): { publicKey: string; signature(data: Uint8Array | string): string };
export function startUpdateServer(): Promise<{
  url: string;
  endpoint: string;
  requests: string[];
  offer(manifest: Record<string, unknown> | null, bytes?: Uint8Array | string): void;
  close(): Promise<void>;
}>;

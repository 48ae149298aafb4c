import { Image } from "@mantine/core";
import type { AccountKind } from "../../online/names";

/** The mark of a service: Lichess drawn as a vector image, Chess.com as its picture. */
export function ServiceLogo({ kind, size = 30 }: { kind: AccountKind; size?: number }) {
  if (kind === "chesscom") return <Image src="/chesscom.png" alt="Chess.com" w={size} h={size} fit="contain" />;
  return (
    <svg role="img" aria-label="Lichess" width={size} height={size} viewBox="0 0 50 50">
      <path
        fill="currentColor"
        d="M38.96 18.9l-.01-.06c-.79-2.63-2.82-6.06-7.36-8.69l-1.73-3.45a1 1 0 0 0-1.8.05l-1.1 2.62c-1.27-.24-2.7-.3-4.24-.13C13.5 10.2 9 18.9 9 25c0 5.2 2.2 9.7 5.5 12.4.8.6 1.7 1.1 2.6 1.6l-.9 1.9a1 1 0 0 0 .9 1.4h14.3a1 1 0 0 0 .9-1.4l-3-6.1c1.9-.5 3.6-1.6 4.8-3.3l3.8 1.7a1 1 0 0 0 1.3-.5l1.6-3.5a1 1 0 0 0-.3-1.2l-3.6-2.7c1-1.5 1.4-3.3 1.1-5.1zM23 28c-3 0-5.5-2.5-5.5-5.5S20 17 23 17"
      />
    </svg>
  );
}

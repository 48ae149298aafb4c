import { notifications } from "@mantine/notifications";
import { createElement } from "react";
import { IconX } from "@tabler/icons-react";
import type { Result } from "../bindings";
import { logError } from "./log";

/** The data of a successful result; otherwise logs the error, shows it and throws it. */
export function unwrapResult<T>(result: Result<T, string>): T {
  if (result.status === "ok") return result.data;
  const text = typeof result.error === "string" ? result.error : JSON.stringify(result.error);
  logError(text);
  notifications.show({
    title: "Error",
    message: text,
    color: "red",
    icon: createElement(IconX),
  });
  throw new Error(text);
}

// Local files as addresses the page can load (an engine's picture, an image the user chose).
import { localFileOrigin } from "../bridge";

/** The address of a local file by its absolute path: "asset://localhost/home/me/a%20b.png" in the
 * window. Each part of the path is percent-encoded, so blanks, "#" and "?" stay in the name; a
 * path that is not absolute names no file there, so its address serves nothing. */
export function fileSrc(path: string): string {
  const absolute = path.startsWith("/") ? path : `/${path}`;
  return localFileOrigin() + absolute.split("/").map(encodeURIComponent).join("/");
}

/** An image given as a web address (kept as it is) or as a local path (served by the shell). */
export function imageSrc(pathOrUrl: string): string {
  return /^(https?|data|blob|asset):/i.test(pathOrUrl) ? pathOrUrl : fileSrc(pathOrUrl);
}

// The board as a PNG picture, saved where the user chooses.
import { toBlob } from "html-to-image";
import { loadDirs } from "../../state/dirs";
import { chooseSavePath, writeBytes } from "../../utils/shell";

/** Renders the element and saves it through the save dialog; false when cancelled. */
export async function saveBoardSnapshot(element: HTMLElement): Promise<boolean> {
  const blob = await toBlob(element, { cacheBust: false });
  if (!blob) throw new Error("The board could not be drawn");
  const { documentDir } = await loadDirs();
  const path = await chooseSavePath([{ name: "Png image", extensions: ["png"] }], documentDir, "Save board snapshot");
  if (!path) return false;
  await writeBytes(path, new Uint8Array(await blob.arrayBuffer()));
  return true;
}

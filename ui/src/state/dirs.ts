import { getDefaultStore } from "jotai";
import { platformFolders } from "../bridge";
import { documentDirAtom } from "./settings";

export type Dirs = { documentDir: string };

function join(base: string, name: string) {
  return `${base.replace(/\/+$/, "")}/${name}`;
}

/** The user's files folder: the setting when set, else "Velmora" in the documents (or home) folder. */
export async function loadDirs(): Promise<Dirs> {
  const chosen = getDefaultStore().get(documentDirAtom);
  if (chosen) return { documentDir: chosen };
  const { documents, home } = await platformFolders();
  const base = documents ?? home;
  return { documentDir: base ? join(base, "Velmora") : "Velmora" };
}

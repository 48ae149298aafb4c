import { atom } from "jotai";

/** Set while the window is in compact analysis mode; in memory only. */
export const compactFlagAtom = atom(false);

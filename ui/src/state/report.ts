// Report state in memory.
import { atom } from "jotai";
import type { GraphMode } from "../components/report/graph";

/** The evaluation graph's mode, one for every tab. */
export const graphModeAtom = atom<GraphMode>("CP");

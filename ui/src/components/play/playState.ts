// Per play tab, in memory: the state of play, the players in play, the clocks and the set-up.
import {
  defaultPlayer,
  type Clocks,
  type Players,
  type PlayerSetup,
  type PlayState,
  type SideChoice,
} from "./playGame";
import { tabFamily } from "../../state/tabs";

export type SetupColumns = { left: PlayerSetup; right: PlayerSetup; side: SideChoice; sameTime: boolean };

export const playStateFamily = tabFamily<PlayState>("settingUp");
export const playersFamily = tabFamily<Players | null>(null);
export const clocksFamily = tabFamily<Clocks | null>(null);
export const setupFamily = tabFamily<SetupColumns>({
  left: defaultPlayer(),
  right: defaultPlayer(),
  side: "white",
  sameTime: true,
});

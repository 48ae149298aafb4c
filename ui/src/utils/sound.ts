// Move sounds: a collection's sample at the stored volume.
export type SoundName = "Move" | "Capture" | "Check" | "Castles";

// Collections without a sound of their own play their move sound in its place.
const MISSING: Record<string, SoundName[]> = {
  standard: ["Check", "Castles"],
  futuristic: ["Castles"],
  nes: ["Castles"],
  piano: ["Castles"],
  robot: ["Castles"],
  sfx: ["Castles"],
  woodland: ["Castles"],
};

export function soundUrl(collection: string, name: SoundName): string {
  const file = MISSING[collection]?.includes(name) ? "Move" : name;
  return `/sound/${collection}/${file}.mp3`;
}

// One element per sample, played again from its start: an element made per move had the
// browser set up, and fetch, the sample on every step through a game.
const samples = new Map<string, HTMLAudioElement>();

function sample(url: string): HTMLAudioElement {
  let audio = samples.get(url);
  if (!audio) samples.set(url, (audio = new Audio(url)));
  return audio;
}

/** Plays one sound; a sound the browser cannot play is skipped. */
export function playSound(collection: string, volume: number, name: SoundName = "Move") {
  const audio = sample(soundUrl(collection, name));
  audio.volume = Math.min(1, Math.max(0, volume));
  try {
    audio.currentTime = 0;
    // play() answers a promise in browsers, but nothing (or throws) where media is missing.
    void Promise.resolve(audio.play()).catch(() => {});
  } catch {
    // Skipped like a sound that fails to load.
  }
}

const MOVE_SOUND_GAP_MS = 75;
let lastMoveSound = -Infinity;

/**
 * The sound of a move at the stored collection and volume; a call within 75 ms of the
 * previous one is dropped, so stepping fast through a game plays no storm of sounds.
 */
export function playMoveSound(collection: string, volume: number, capture: boolean, check: boolean) {
  const now = performance.now();
  if (now - lastMoveSound < MOVE_SOUND_GAP_MS) return;
  lastMoveSound = now;
  const name: SoundName = check && collection !== "standard" ? "Check" : capture ? "Capture" : "Move";
  playSound(collection, volume, name);
}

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

/** Plays one sound; a sound the browser cannot play is skipped. */
export function playSound(collection: string, volume: number, name: SoundName = "Move") {
  const audio = new Audio(soundUrl(collection, name));
  audio.volume = Math.min(1, Math.max(0, volume));
  audio.play().catch(() => {});
}

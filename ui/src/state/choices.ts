// The choices the settings page offers, with their labels, in the order it shows them.

/** Language codes with the picker's labels (the picker's own order). */
export const LANGUAGE_CHOICES = [
  { value: "be_BY", label: "Belarusian" },
  { value: "zh_CN", label: "Chinese (Simplified)" },
  { value: "zh_TW", label: "Chinese (Traditional)" },
  { value: "en_US", label: "English" },
  { value: "fr_FR", label: "Français" },
  { value: "pl_PL", label: "Polish" },
  { value: "nb_NO", label: "Norsk bokmål" },
  { value: "pt_PT", label: "Portuguese" },
  { value: "ru_RU", label: "Russian" },
  { value: "es_ES", label: "Spanish" },
  { value: "it_IT", label: "Italian" },
  { value: "uk_UA", label: "Ukrainian" },
  { value: "tr_TR", label: "Türkçe" },
  { value: "ko_KR", label: "한국어" },
  { value: "de_DE", label: "Deutsch" },
];

export const PIECE_SETS = [
  { value: "alpha", label: "Alpha" },
  { value: "anarcandy", label: "Anarcandy" },
  { value: "california", label: "California" },
  { value: "cardinal", label: "Cardinal" },
  { value: "ostrelle", label: "Ostrelle" },
  { value: "chess7", label: "Chess7" },
  { value: "chessnut", label: "Chessnut" },
  { value: "companion", label: "Companion" },
  { value: "disguised", label: "Disguised" },
  { value: "dubrovny", label: "Dubrovny" },
  { value: "fantasy", label: "Fantasy" },
  { value: "fresca", label: "Fresca" },
  { value: "gioco", label: "Gioco" },
  { value: "governor", label: "Governor" },
  { value: "horsey", label: "Horsey" },
  { value: "icpieces", label: "ICpieces" },
  { value: "kosal", label: "Kosal" },
  { value: "leipzig", label: "Leipzig" },
  { value: "letter", label: "Letter" },
  { value: "libra", label: "Libra" },
  { value: "maestro", label: "Maestro" },
  { value: "merida", label: "Merida" },
  { value: "pirouetti", label: "Pirouetti" },
  { value: "pixel", label: "Pixel" },
  { value: "vantoria", label: "Vantoria" },
  { value: "riohacha", label: "Riohacha" },
  { value: "shapes", label: "Shapes" },
  { value: "spatial", label: "Spatial" },
  { value: "staunty", label: "Staunty" },
  { value: "pellucine", label: "Pellucine" },
];

export const BOARD_IMAGES = [
  "purple.svg",
  "newspaper.svg",
  "ic.svg",
  "green.svg",
  "gray.svg",
  "brown.svg",
  "blue.svg",
  "wood4.jpg",
  "wood3.jpg",
  "wood2.jpg",
  "wood.jpg",
  "purple-diag.png",
  "olive.jpg",
  "pink-pyramid.png",
  "metal.jpg",
  "marble.jpg",
  "maple2.jpg",
  "maple.jpg",
  "leather.jpg",
  "grey.jpg",
  "horsey.jpg",
  "green-plastic.png",
  "blue3.jpg",
  "canvas2.jpg",
  "blue2.jpg",
  "blue-marble.jpg",
];

/** The picture a board image's option shows: raster images by their thumbnail. */
export function boardSwatch(image: string): string {
  if (image.endsWith(".svg")) return `/board/${image}`;
  const dot = image.indexOf(".");
  return `/board/${image.slice(0, dot)}.thumbnail${image.slice(dot)}`;
}

export const SOUND_COLLECTIONS = [
  { value: "futuristic", label: "Futuristic" },
  { value: "lisp", label: "Lisp" },
  { value: "nes", label: "NES" },
  { value: "piano", label: "Piano" },
  { value: "robot", label: "Robot" },
  { value: "sfx", label: "SFX" },
  { value: "standard", label: "Standard" },
  { value: "woodland", label: "WoodLand" },
];

export function encodePng(width: number, height: number, pixel: (x: number, y: number) => number[]): Buffer;
export function boardPng(
  placement: string,
  options?: { margin?: number; background?: number[]; square?: number },
): Buffer;
export function colourModelResources(): string;

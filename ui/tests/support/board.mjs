// Gestures on the board on show in a browser test: where a square is, by the board's
// orientation, and a piece dragged from one square to another.

/** The centre of a square of the board on show, in page coordinates. */
export async function squareCenter(page, square) {
  const box = await page.locator("cg-board").boundingBox();
  const black = (await page.locator(".cg-wrap.orientation-black").count()) > 0;
  let file = square.charCodeAt(0) - 97;
  let rank = Number(square[1]) - 1;
  if (black) [file, rank] = [7 - file, 7 - rank];
  return { x: box.x + ((file + 0.5) * box.width) / 8, y: box.y + ((7 - rank + 0.5) * box.height) / 8 };
}

/** Drags the piece on `from` to `to` with the mouse. */
export async function dragPiece(page, from, to) {
  const a = await squareCenter(page, from);
  const b = await squareCenter(page, to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 5 });
  await page.mouse.up();
}

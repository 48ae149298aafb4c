// Gestures on the board on show in a browser test: where a square is, by the board's
// orientation, and a piece dragged from one square to another. `root` narrows the search to
// one board where the page holds several.

/** The centre of a square of the board on show, in page coordinates. */
export async function squareCenter(page, square, root = page) {
  const box = await root.locator("cg-board").boundingBox();
  const black = (await root.locator(".cg-wrap.orientation-black").count()) > 0;
  let file = square.charCodeAt(0) - 97;
  let rank = Number(square[1]) - 1;
  if (black) [file, rank] = [7 - file, 7 - rank];
  return { x: box.x + ((file + 0.5) * box.width) / 8, y: box.y + ((7 - rank + 0.5) * box.height) / 8 };
}

/** Drags the piece on `from` to `to` with the mouse. */
export async function dragPiece(page, from, to, root = page) {
  const a = await squareCenter(page, from, root);
  const b = await squareCenter(page, to, root);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 5 });
  await page.mouse.up();
}

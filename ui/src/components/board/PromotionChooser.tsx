import type { Role, SquareName } from "chessops/types";
import type { Color } from "../../chess/tree";
import classes from "./Board.module.css";

const ROLES: readonly Role[] = ["queen", "knight", "rook", "bishop"];

/** A dark veil over the board with the four pieces over the destination file, from the board
 * edge inward; a click elsewhere cancels. */
export function PromotionChooser({
  square,
  color,
  orientation,
  onChoose,
  onCancel,
}: {
  square: SquareName;
  color: Color;
  orientation: Color;
  onChoose: (role: Role) => void;
  onCancel: () => void;
}) {
  const file = square.charCodeAt(0) - 97;
  const column = orientation === "white" ? file : 7 - file;
  // The mover's last rank is at the top when the mover sits at the bottom.
  const fromTop = color === orientation;
  return (
    <div className={classes.veil} onClick={onCancel} data-testid="promotion-chooser">
      {ROLES.map((role, i) => (
        <button
          key={role}
          type="button"
          aria-label={role}
          className={`${classes.choice} ${role} ${color}`}
          style={{ left: `${column * 12.5}%`, top: `${(fromTop ? i : 7 - i) * 12.5}%` }}
          onClick={(e) => {
            e.stopPropagation();
            onChoose(role);
          }}
        />
      ))}
    </div>
  );
}

import type { Color } from "../../chess/tree";
import { materialExcess } from "./boardRules";
import classes from "./Board.module.css";

/** The pieces one side has beyond the other's, and "+" its lead in pawn units. */
export function MaterialLine({ fen, color }: { fen: string; color: Color }) {
  const { pieces, lead } = materialExcess(fen, color);
  return (
    <div className={classes.material} data-testid={`material-${color}`}>
      {pieces.map((role, i) => (
        <span key={i} className={`${classes.materialPiece} ${role} ${color}`} data-role={role} />
      ))}
      {lead > 0 && <span>+{lead}</span>}
    </div>
  );
}

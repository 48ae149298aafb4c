import { useContext } from "react";
import { TreeStoreContext, type TreeOperations } from "../../state/gameStore";

/** The tab store's operations without following its state: they never change, so a
 * component that only acts on the game does not redraw on every move. */
export function useTreeOperations(): TreeOperations {
  const store = useContext(TreeStoreContext);
  if (!store) throw new Error("useTreeOperations outside a board tab");
  return store.getState();
}

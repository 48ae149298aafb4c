import { useEffect, useState } from "react";
import { openingNameAt } from "../../chess/tree";
import { useTreeStore } from "../../state/gameStore";

/** The opening name at the tab's current move ("" until it is known); a later move's answer
 * replaces an earlier one that arrives late. */
export function useOpeningName(): string {
  const root = useTreeStore((s) => s.root);
  const position = useTreeStore((s) => s.position);
  const [name, setName] = useState("");
  useEffect(() => {
    let live = true;
    openingNameAt(root, position).then((found) => live && setName(found));
    return () => {
      live = false;
    };
  }, [root, position]);
  return name;
}

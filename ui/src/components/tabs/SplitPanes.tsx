import { useAtom } from "jotai";
import { Mosaic, type MosaicNode } from "react-mosaic-component";
import "react-mosaic-component/react-mosaic-component.css";
import { windowsStateAtom } from "../../state/settings";
import classes from "./Tabs.module.css";

/** The tiles "left", "topRight" and "bottomRight" of a tab, as elements `<tile>-<tab id>`;
 * one arrangement serves every tab, and a pane may shrink to nothing. */
export function SplitPanes({ id }: { id: string }) {
  const [windows, setWindows] = useAtom(windowsStateAtom);
  return (
    <Mosaic<string>
      className={classes.panes}
      value={windows.currentNode as MosaicNode<string>}
      onChange={(node) => node && setWindows({ currentNode: node as typeof windows.currentNode })}
      resize={{ minimumPaneSizePercentage: 0 }}
      renderTile={(tile) => <div id={`${tile}-${id}`} className={classes.tile} data-tile={tile} />}
    />
  );
}

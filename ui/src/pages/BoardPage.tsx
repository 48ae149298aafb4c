import { Box } from "@mantine/core";
import { Chessground } from "chessground";
import "chessground/assets/chessground.base.css";
import { useAtomValue } from "jotai";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { boardImageAtom, showCoordinatesAtom } from "../state/settings";
import { PageFrame } from "./PageFrame";

/** The board page's frame: the board in the starting position. */
export function BoardPage() {
  const { t } = useTranslation();
  const element = useRef<HTMLDivElement>(null);
  const boardImage = useAtomValue(boardImageAtom);
  const coordinates = useAtomValue(showCoordinatesAtom);
  useEffect(() => {
    if (!element.current) return;
    const board = Chessground(element.current, { coordinates, viewOnly: true });
    return () => board.destroy();
  }, [coordinates]);
  return (
    <PageFrame title={t("SideBar.Board")}>
      <Box
        ref={element}
        style={{
          width: "min(75vh, 100%)",
          height: "min(75vh, 100vw)",
          ["--board-image" as string]: `url('/board/${boardImage}')`,
        }}
        data-testid="board"
      />
    </PageFrame>
  );
}

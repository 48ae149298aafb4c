// Training a repertoire: its deck's progress, the controls that pick, rate and show cards,
// and the lists of the deck's positions and reviews.
import { Badge, Button, Group, Modal, RingProgress, SimpleGrid, Stack, Text } from "@mantine/core";
import { parseSan } from "chessops/san";
import { makeSquare } from "chessops/util";
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useStore } from "zustand";
import { nodeAtPath, pathOfFen, positionOf } from "../../chess/tree";
import type { TreeStore } from "../../state/gameStore";
import type { DeckCard } from "../../state/records";
import { deckSetting } from "../../state/settings";
import { isActiveTabAtom, moveListBlurFamily } from "../../state/tabs";
import { useShortcut } from "../../utils/shortcuts";
import type { PracticeHook } from "../board/BoardPanel";
import { buildDeck, cardStatus, deckStats, pickDueCard, rateCard, type Rating } from "./repertoire";

export type DeckPlace = { path: string; game: number };

export type Practice = {
  hook: PracticeHook;
  cards: DeckCard[];
  /** Reviews the card of a position, when it has one. */
  rate: (fen: string, rating: Rating) => void;
  /** Shows the next card to train: the first due, else a random one. */
  next: () => void;
};

/** The deck of a repertoire game and what the board and the panel do with it. */
export function usePractice(tabId: string, place: DeckPlace, store: TreeStore): Practice {
  const [deck, setDeck] = useAtom(deckSetting(place.path, place.game));
  const setBlur = useSetAtom(moveListBlurFamily(tabId));
  const cards = deck.positions;
  const rate = useCallback(
    (fen: string, rating: Rating) => {
      const index = cards.findIndex((c) => c.fen === fen);
      if (index >= 0) rateCard(setDeck, index, cards[index], rating);
    },
    [cards, setDeck],
  );
  const next = useCallback(() => {
    const card = pickDueCard(cards, true);
    if (!card) return;
    store.getState().goToMove(pathOfFen(card.fen, store.getState().root));
    setBlur(true);
  }, [cards, store, setBlur]);
  const hook = useMemo((): PracticeHook => {
    const answers = new Map(cards.map((c) => [c.fen, c.answer]));
    return { answer: (fen) => answers.get(fen) ?? null, onCorrect: (fen) => rate(fen, 4) };
  }, [cards, rate]);
  return { hook, cards, rate, next };
}

/** "Mar 5, 14:07" */
function shortInstant(date: Date): string {
  const month = date.toLocaleString("en-US", { month: "short" });
  const two = (n: number) => String(n).padStart(2, "0");
  return `${month} ${date.getDate()}, ${two(date.getHours())}:${two(date.getMinutes())}`;
}

/** "2026-03-05 14:07:09" in local time. */
function fullInstant(text: string): string {
  const d = new Date(text);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** "12. Nf3" or "12... Nc6": the move of a card's position. */
function cardMove(fen: string, san: string): string {
  const [, turn, , , , full] = fen.split(" ");
  return `${full ?? "1"}${turn === "b" ? "... " : ". "}${san}`;
}

const STATUS_COLOUR = { unseen: "gray", due: "yellow", practiced: "blue" } as const;
const STATUS_KEY = {
  unseen: "Board.Practice.Unseen",
  due: "Board.Practice.Due",
  practiced: "Board.Practice.Practiced",
} as const;

function PositionsDialog({ cards, close, go }: { cards: DeckCard[]; close: () => void; go: (fen: string) => void }) {
  const { t } = useTranslation();
  return (
    <Modal opened onClose={close} title="Practice Positions" size="lg" centered>
      {cards.length === 0 ? (
        <Text>You haven't added any positions to practice yet.</Text>
      ) : (
        <SimpleGrid cols={2} data-practice-positions>
          {cards.map((card) => {
            const status = cardStatus(card);
            return (
              <Stack key={card.fen} gap={4} p="xs" style={{ border: "1px solid var(--mantine-color-default-border)" }}>
                <Text fw={700}>{cardMove(card.fen, card.answer)}</Text>
                <Group gap="xs">
                  <Text size="sm">Status</Text>
                  <Badge color={STATUS_COLOUR[status]}>{t(STATUS_KEY[status])}</Badge>
                </Group>
                <Text size="sm">Due {fullInstant(card.card.due)}</Text>
                <Button size="xs" variant="light" onClick={() => go(card.fen)}>
                  Go to position
                </Button>
              </Stack>
            );
          })}
        </SimpleGrid>
      )}
    </Modal>
  );
}

function LogsDialog({
  logs,
  cards,
  close,
  go,
}: {
  logs: { fen: string; rating: number; due: string }[];
  cards: DeckCard[];
  close: () => void;
  go: (fen: string) => void;
}) {
  const answers = new Map(cards.map((c) => [c.fen, c.answer]));
  return (
    <Modal opened onClose={close} title="Practice Logs" size="lg" centered>
      {logs.length === 0 ? (
        <Text>No logs yet</Text>
      ) : (
        <Stack gap="xs" data-practice-logs>
          {logs.map((log, i) => (
            <Group key={i} justify="space-between" data-log-rating={log.rating}>
              <Text fw={700}>{cardMove(log.fen, answers.get(log.fen) ?? "")}</Text>
              <Group gap="xs">
                <Text size="sm">Rating</Text>
                <Badge color={log.rating === 4 ? "green" : "red"}>{log.rating === 4 ? "Success" : "Fail"}</Badge>
              </Group>
              <Text size="sm">Date {fullInstant(log.due)}</Text>
              <Button size="xs" variant="light" onClick={() => go(log.fen)}>
                Go to position
              </Button>
            </Group>
          ))}
        </Stack>
      )}
    </Modal>
  );
}

export type TrainPanelProps = {
  tabId: string;
  fileName: string;
  deck: DeckPlace;
  store: TreeStore;
  practice: Practice;
  setHint: (square: string | null) => void;
  redraw: () => void;
};

export function TrainPanel({ tabId, fileName, deck: place, store, practice, setHint, redraw }: TrainPanelProps) {
  const { t } = useTranslation();
  const [deck, setDeck] = useAtom(deckSetting(place.path, place.game));
  const setBlur = useSetAtom(moveListBlurFamily(tabId));
  const active = useAtomValue(isActiveTabAtom(tabId));
  const [dialog, setDialog] = useState<"positions" | "logs" | "reset" | null>(null);
  const root = useStore(store, (s) => s.root);
  const headers = useStore(store, (s) => s.headers);
  const node = useStore(store, (s) => nodeAtPath(s.root, s.position));
  const colour = headers.orientation ?? "white";
  const { cards, next, rate } = practice;
  const current = cards.find((c) => c.fen === node.fen) ?? null;

  const fresh = useCallback(
    () => ({ positions: buildDeck(root, colour, headers.start ?? []), logs: [] }),
    [root, colour, headers.start],
  );
  // Built once, when the panel first meets an empty deck.
  useEffect(() => {
    if (deck.positions.length > 0) return;
    const built = fresh();
    if (built.positions.length > 0) setDeck(built);
  }, [deck.positions.length, fresh, setDeck]);

  // A right answer moves on to the next card by itself.
  const logCount = useRef(deck.logs.length);
  useEffect(() => {
    const grew = deck.logs.length > logCount.current;
    logCount.current = deck.logs.length;
    if (grew && deck.logs[deck.logs.length - 1]?.rating === 4) next();
  }, [deck.logs, next]);

  useShortcut("n", next, { enabled: active });

  const go = (fen: string) => {
    store.getState().goToMove(pathOfFen(fen, root));
    setDialog(null);
  };
  const hint = () => {
    const pos = positionOf(node.fen);
    const move = current && pos ? parseSan(pos, current.answer) : undefined;
    if (move && "from" in move) setHint(makeSquare(move.from));
  };
  const seeAnswer = () => {
    if (current) rate(current.fen, 1);
    setBlur(false);
    store.getState().goToNext();
  };

  if (cards.length === 0)
    return (
      <Text data-practice-empty>
        {t("Board.Practice.NoPositionForTrain1")}
        <br />
        {t("Board.Practice.NoPositionForTrain2")}
      </Text>
    );

  const stats = deckStats(cards);
  const share = (n: number) => (n / stats.total) * 100;
  const turn = node.halfMoves % 2 === 0 ? "white" : "black";
  return (
    <Stack gap="sm" data-practice>
      <Group>
        <RingProgress
          size={100}
          thickness={10}
          label={
            <Text ta="center" fw={700} data-practice-share>
              {Math.round((stats.practiced / stats.total) * 100)}%
            </Text>
          }
          sections={[
            {
              value: share(stats.practiced),
              color: "blue",
              tooltip: `practiced ${stats.practiced} positions`,
            },
            { value: share(stats.due), color: "yellow", tooltip: `${stats.due} due positions` },
            { value: share(stats.unseen), color: "gray", tooltip: `${stats.unseen} unseen positions` },
          ]}
        />
        <Stack gap={4}>
          <Badge color="blue" data-count="practiced">
            {t("Board.Practice.Practiced")}: {stats.practiced}
          </Badge>
          <Badge color="yellow" data-count="due">
            {t("Board.Practice.Due")}: {stats.due}
          </Badge>
          <Badge color="gray" data-count="unseen">
            {t("Board.Practice.Unseen")}: {stats.unseen}
          </Badge>
        </Stack>
      </Group>
      {stats.due + stats.unseen === 0 && stats.nextDue && (
        <Text size="sm">
          {t("Board.Practice.PracticedAll1")}
          <br />
          {t("Board.Practice.PracticedAll2")} {shortInstant(stats.nextDue)}
        </Text>
      )}
      <Group gap="xs">
        <Button size="xs" variant="default" onClick={() => setDialog("positions")}>
          {t("Board.Practice.ShowAll")}
        </Button>
        <Button size="xs" variant="default" onClick={() => setDialog("logs")}>
          {t("Board.Practice.ShowLogs")}
        </Button>
      </Group>
      <Group gap="xs">
        <Button
          variant={colour === "white" && turn === "white" ? "default" : "filled"}
          onClick={next}
          aria-label="Next"
          aria-keyshortcuts="n"
        >
          <u>N</u>ext
        </Button>
        <Button
          variant="default"
          onClick={() => {
            if (current) rate(current.fen, 2);
            next();
          }}
        >
          {t("Common.Skip")}
        </Button>
        <Button variant="default" onClick={hint} disabled={!current}>
          {t("Board.Practice.Hint")}
        </Button>
        <Button variant="default" onClick={redraw}>
          {t("Board.Practice.TryAgain")}
        </Button>
        <Button variant="default" onClick={seeAnswer} disabled={!current}>
          {t("Board.Practice.SeeAnser")}
        </Button>
        <Button color="red" variant="light" onClick={() => setDialog("reset")}>
          {t("Common.Reset")}
        </Button>
      </Group>
      {dialog === "positions" && <PositionsDialog cards={cards} close={() => setDialog(null)} go={go} />}
      {dialog === "logs" && <LogsDialog logs={deck.logs} cards={cards} close={() => setDialog(null)} go={go} />}
      <Modal opened={dialog === "reset"} onClose={() => setDialog(null)} title="Reset opening data" centered>
        <Stack>
          <Text>
            Are you sure you want to reset the opening data for "{fileName}"? All the learning progress will be lost.
          </Text>
          <Group justify="flex-end">
            <Button variant="default" onClick={() => setDialog(null)}>
              {t("Common.Cancel")}
            </Button>
            <Button
              color="red"
              onClick={() => {
                setDeck(fresh());
                setDialog(null);
              }}
            >
              Reset
            </Button>
          </Group>
        </Stack>
      </Modal>
    </Stack>
  );
}

// A tab that makes one puzzle by hand: a position, a line played or taken from an engine, a
// rating, and a puzzle database to save it into.
import { Button, Card, ScrollArea, SimpleGrid, Stack, Stepper, Text, Title } from "@mantine/core";
import { useCallback, useState } from "react";
import {
  defaultMetadata,
  type PuzzleMetadata,
  STAGE_OF,
  STAGES,
  stageTarget,
  START_FEN,
  type Step,
  takeHandOver,
} from "./builder";
import { EngineStep } from "./EngineStep";
import { ManualStep } from "./ManualStep";
import { MetadataStep } from "./MetadataStep";
import { PreviewStep } from "./PreviewStep";
import { SetupStep } from "./SetupStep";

function SolutionMode({ onEngine, onManual }: { onEngine: () => void; onManual: () => void }) {
  return (
    <Stack maw={800}>
      <Title order={4}>How would you like to define the puzzle solution?</Title>
      <SimpleGrid cols={{ base: 1, sm: 2 }}>
        <Card withBorder>
          <Stack>
            <Text fw={600}>Engine Analysis</Text>
            <Text size="sm">
              Use Stockfish to find the best move sequence automatically. Ideal for tactical puzzles.
            </Text>
            <Button onClick={onEngine}>Use Engine Analysis</Button>
          </Stack>
        </Card>
        <Card withBorder>
          <Stack>
            <Text fw={600}>Manual Input</Text>
            <Text size="sm">Enter your own moves as the correct solution. Full control over the puzzle line.</Text>
            <Button onClick={onManual}>Enter Moves Manually</Button>
          </Stack>
        </Card>
      </SimpleGrid>
    </Stack>
  );
}

type Start = { step: Step; fen: string };

/** A position handed over by a board starts at the solution; anything else at the setup. */
function start(tabId: string): Start {
  const fen = takeHandOver(tabId);
  return fen ? { step: "solution-mode", fen } : { step: "setup", fen: START_FEN };
}

export function PuzzleBuilderTab({ tabId }: { tabId: string }) {
  const [initial] = useState(() => start(tabId));
  const [step, setStep] = useState<Step>(initial.step);
  const [fen, setFen] = useState(initial.fen);
  const [line, setLine] = useState<string[]>([]);
  const [metadata, setMetadata] = useState<PuzzleMetadata>(defaultMetadata);
  const onFen = useCallback((next: string) => setFen(next), []);

  const another = () => {
    setFen(START_FEN);
    setLine([]);
    setMetadata(defaultMetadata());
    setStep("setup");
  };
  const toMetadata = (chosen: string[]) => {
    setLine(chosen);
    setStep("metadata");
  };

  return (
    <ScrollArea h="100%" data-testid="puzzle-builder" data-step={step}>
      <Stack p="md" gap="lg">
        <Stepper
          active={STAGE_OF[step]}
          onStepClick={(stage) => {
            const target = stageTarget(stage, step);
            if (target) setStep(target);
          }}
          allowNextStepsSelect={false}
          size="sm"
        >
          {STAGES.map((stage) => (
            <Stepper.Step key={stage.label} label={stage.label} description={stage.description} />
          ))}
        </Stepper>
        {step === "setup" && (
          <SetupStep tabId={tabId} fen={fen} onFen={onFen} onContinue={() => setStep("solution-mode")} />
        )}
        {step === "solution-mode" && (
          <SolutionMode onEngine={() => setStep("engine")} onManual={() => setStep("manual")} />
        )}
        {step === "engine" && (
          <EngineStep
            tabId={tabId}
            fen={fen}
            onBack={() => setStep("solution-mode")}
            onManual={() => setStep("manual")}
            onAccept={toMetadata}
          />
        )}
        {step === "manual" && (
          <ManualStep tabId={tabId} fen={fen} onBack={() => setStep("solution-mode")} onConfirm={toMetadata} />
        )}
        {step === "metadata" && (
          <MetadataStep
            metadata={metadata}
            onChange={setMetadata}
            onBack={() => setStep("solution-mode")}
            onReview={() => setStep("preview")}
          />
        )}
        {step === "preview" && (
          <PreviewStep
            tabId={tabId}
            fen={fen}
            line={line}
            metadata={metadata}
            onBack={() => setStep("metadata")}
            onAnother={another}
          />
        )}
      </Stack>
    </ScrollArea>
  );
}

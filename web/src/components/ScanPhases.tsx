// The scan's phases with their meters, and which one is running.

import { progressPhase, scanPhases, type ProgressPercent } from "../lib/scanProgress";
import type { ScanProgress } from "../types";

export interface ScanPhasesProps {
  hasAudio: boolean;
  isScanning: boolean;
  progress: ScanProgress | null;
  percent: ProgressPercent;
}

export function ScanPhases({ hasAudio, isScanning, progress, percent }: ScanPhasesProps) {
  const phases = scanPhases(hasAudio);
  const current = isScanning ? phases.findIndex((p) => p.id === progressPhase(progress)) : -1;
  return (
    <ol className="scan-phases" aria-label="Scan phases">
      {phases.map((phase, index) => {
        const isCurrent = index === current;
        const done = current !== -1 && index < current;
        return (
          <li key={phase.id} className="scan-phase" aria-current={isCurrent ? "step" : undefined}>
            <p>
              <strong>{phase.name}</strong> <span className="muted">{done ? "Complete" : phase.detail}</span>
            </p>
            {isCurrent ? (
              <progress
                className="phase-meter"
                aria-label={`${phase.name} progress`}
                max={100}
                value={percent.known ? percent.value : undefined}
              />
            ) : (
              <div className={done ? "phase-meter full" : "phase-meter"} aria-hidden="true" />
            )}
          </li>
        );
      })}
    </ol>
  );
}

// What the scan panel says about a running scan: its phases, how far it is
// and the one progress line, and the summary of a finished one.

import type { AudioTrack, Finding, ScanProgress, ScanReport } from "../types";
import { isAudioFinding } from "../types";
import { audioLayoutText, reviewDecisionOf, type ReviewDecision } from "./findings";
import { groupedNumber, timeText } from "./format";
import { timelinePercent } from "./timeline";

export type PhaseId = "picture" | "audio";

export interface ScanPhase {
  id: PhaseId;
  name: string;
  detail: string;
}

const PICTURE_PHASE: ScanPhase = { id: "picture", name: "Picture", detail: "Black frames and glitches" };
const AUDIO_PHASE: ScanPhase = { id: "audio", name: "Audio", detail: "Dropouts, silence, and levels" };

export function scanPhases(hasAudio: boolean): ScanPhase[] {
  return hasAudio ? [PICTURE_PHASE, AUDIO_PHASE] : [PICTURE_PHASE];
}

/** The phase a progress message belongs to: audio once it names an audio track. */
export function progressPhase(progress: ScanProgress | null): PhaseId {
  return progress !== null && progress.audioTrack !== null ? "audio" : "picture";
}

export interface ProgressPercent {
  /** 0–100, also when it is not shown. */
  value: number;
  /** Whether the value means anything yet (a duration, no optimising or retrying). */
  known: boolean;
}

export function progressPercent(progress: ScanProgress | null, movieDuration: number | null): ProgressPercent {
  const base = progress?.durationSeconds ?? movieDuration ?? 0;
  const value = timelinePercent(progress?.scannedSeconds ?? 0, base);
  const known = progress !== null && !progress.optimizing && !progress.retrying && base > 0;
  return { value, known };
}

export function percentText(percent: ProgressPercent): string | null {
  return percent.known ? `${Math.floor(percent.value)}%` : null;
}

/** The fill of the movie timeline while scanning: the picture's share, then whole for audio. */
export function progressFill(progress: ScanProgress | null, movieDuration: number | null): number {
  return progressPhase(progress) === "audio" ? 100 : progressPercent(progress, movieDuration).value;
}

/** The muted line under the phases while a scan runs. */
export function progressLine(
  progress: ScanProgress | null,
  movieDuration: number | null,
  audio: readonly AudioTrack[],
  stopping: boolean,
): string {
  if (stopping) return "Stopping…";
  if (progress === null) return "Preparing scan…";
  if (progress.retrying) return "Retrying with another decoder…";
  if (progress.optimizing) return "Optimizing scan settings…";
  const percent = percentText(progressPercent(progress, movieDuration));
  const parts: (string | null)[] = [];
  if (progress.audioTrack !== null) {
    if (progress.audioTrackCount > 1 && progress.audioTrackIndex !== null) {
      parts.push(`Track ${progress.audioTrackIndex} of ${progress.audioTrackCount}`);
    }
    const track = audio.find((t) => t.trackNumber === progress.audioTrack);
    parts.push(track === undefined ? null : audioLayoutText(track));
    parts.push(percent === null ? null : `${percent} of timeline`);
    parts.push(timeText(progress.scannedSeconds));
  } else {
    parts.push(percent, timeText(progress.scannedSeconds), `${groupedNumber(progress.frames)} frames`);
  }
  return parts.filter((p): p is string => p !== null).join(" · ");
}

/** The line screen readers hear about the scan. */
export function scanStatusText(options: {
  stopping: boolean;
  isScanning: boolean;
  progress: ScanProgress | null;
  hasAudio: boolean;
  hasResult: boolean;
  interrupted: boolean;
}): string {
  if (options.stopping) return "Stopping";
  if (options.isScanning) {
    const phases = scanPhases(options.hasAudio);
    const id = progressPhase(options.progress);
    const index = Math.max(0, phases.findIndex((p) => p.id === id));
    const phase = phases[index]!;
    return `Checking ${phase.name.toLowerCase()}. Phase ${index + 1} of ${phases.length}.`;
  }
  if (options.hasResult && !options.interrupted) return "Scan complete. Findings are ready.";
  return "";
}

/** Opening or closing black is expected in most movies; it is counted apart from the rest. */
export function isBoundaryBlack(finding: Finding): boolean {
  return !isAudioFinding(finding) && finding.atBoundary;
}

/** For example "3 to review · 1 need fixing · 2 opening or closing black · 12,345 frames · 8.4 s". */
export function summaryText(
  report: ScanReport,
  review: Readonly<Record<string, ReviewDecision>>,
  keys: readonly string[],
): string {
  let toReview = 0;
  let needFixing = 0;
  let boundary = 0;
  report.findings.forEach((finding, i) => {
    const decision = reviewDecisionOf(review, keys[i]!);
    if (decision === "needsFix") needFixing += 1;
    if (isBoundaryBlack(finding)) boundary += 1;
    else if (decision === undefined) toReview += 1;
  });
  const fixing = needFixing > 0 ? `${needFixing} need fixing · ` : "";
  return (
    `${toReview} to review · ${fixing}${boundary} opening or closing black · ` +
    `${groupedNumber(report.frames)} frames · ${(report.elapsedMs / 1000).toFixed(1)} s`
  );
}

// Geometry of the findings timelines and the questions the scan panel asks
// about the playhead: where a time sits on a track, which lane an audio
// finding takes, which finding is under the playhead.

import { isAudioFinding, type Finding, type ScanProgress, type ScanReport } from "../types";

/** A time's place on a track of the given duration, in percent (0–100). */
export function timelinePercent(seconds: number | null, duration: number): number {
  if (!(duration > 0)) {
    return 0;
  }
  const percent = ((seconds ?? 0) / duration) * 100;
  if (Number.isNaN(percent)) {
    return 0;
  }
  return Math.min(100, Math.max(0, percent));
}

/**
 * The length the timelines stand for: the report's, else the running scan's,
 * else what the player loaded, else 0.
 */
export function timelineDuration(
  result: ScanReport | null,
  progress: ScanProgress | null,
  playerDuration: number | null,
): number {
  for (const candidate of [result?.durationSeconds, progress?.durationSeconds, playerDuration]) {
    if (candidate !== null && candidate !== undefined && Number.isFinite(candidate)) {
      return candidate;
    }
  }
  return 0;
}

/** Where a marker starts and how wide it is, in percent of its track. */
export interface MarkerGeometry {
  left: number;
  width: number;
}

/** The last place a marker may start, so that it stays visible inside the track. */
const LAST_MARKER_START = 99.5;

export function markerGeometry(finding: Finding, duration: number): MarkerGeometry {
  const start = timelinePercent(finding.startSeconds, duration);
  const end = timelinePercent(finding.endSeconds, duration);
  return { left: Math.min(start, LAST_MARKER_START), width: Math.max(0, end - start) };
}

/** One finding of the report with its place in it. */
export interface IndexedFinding {
  index: number;
  finding: Finding;
}

/** A short finding still takes this much of its lane, so close dropouts don't overlap. */
const MIN_LANE_LENGTH = 1.5;

/**
 * Stacks the audio findings into lanes so that none overlaps another on its
 * lane: longest first among equal starts, first lane that has ended.
 */
export function packAudioLanes(findings: readonly IndexedFinding[], duration: number): IndexedFinding[][] {
  const order = [...findings].sort(
    (a, b) =>
      (a.finding.startSeconds ?? 0) - (b.finding.startSeconds ?? 0) ||
      (b.finding.endSeconds ?? 0) - (a.finding.endSeconds ?? 0) ||
      a.index - b.index,
  );
  const lanes: IndexedFinding[][] = [];
  const laneEnds: number[] = [];
  for (const item of order) {
    const start = timelinePercent(item.finding.startSeconds, duration);
    const end = Math.max(timelinePercent(item.finding.endSeconds, duration), start + MIN_LANE_LENGTH);
    const lane = laneEnds.findIndex((laneEnd) => laneEnd <= start);
    if (lane === -1) {
      lanes.push([item]);
      laneEnds.push(end);
    } else {
      lanes[lane]!.push(item);
      laneEnds[lane] = end;
    }
  }
  return lanes;
}

function contains(finding: Finding, position: number): boolean {
  return (finding.startSeconds ?? 0) <= position && position < (finding.endSeconds ?? 0);
}

/**
 * The finding the frame status names: the selected one when the playhead is
 * inside it, else the first containing finding that is not a silent channel
 * (a silent channel often spans the whole movie), else any containing one.
 */
export function findingAtPlayhead(
  findings: readonly Finding[],
  selected: number | null,
  position: number,
): Finding | null {
  if (selected !== null) {
    const finding = findings[selected];
    if (finding !== undefined && contains(finding, position)) {
      return finding;
    }
  }
  let fallback: Finding | null = null;
  for (const finding of findings) {
    if (!contains(finding, position)) continue;
    if (finding.kind !== "silentChannel") return finding;
    fallback ??= finding;
  }
  return fallback;
}

/** Where selecting a finding puts the playhead: just inside it, even when it is very short. */
export function selectionSeekTime(finding: Finding): number {
  const start = finding.startSeconds ?? 0;
  const length = (finding.endSeconds ?? start) - start;
  return start + Math.min(0.000001, length / 2);
}

/** "Play from before finding" starts this long ahead of it, to hear and see the lead-in. */
const LEAD_IN_SECONDS = 2;

export function jumpTime(finding: Finding): number {
  return Math.max(0, (finding.startSeconds ?? 0) - LEAD_IN_SECONDS);
}

/** The report's findings of one group, with their places in the report. */
export function findingsOfKind(findings: readonly Finding[], kind: "video" | "audio"): IndexedFinding[] {
  const wanted = kind === "audio";
  const out: IndexedFinding[] = [];
  findings.forEach((finding, index) => {
    if (isAudioFinding(finding) === wanted) out.push({ index, finding });
  });
  return out;
}

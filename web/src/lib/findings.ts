// Names and keys of findings, audio tracks and loudness, shared by the scan
// panel, the delivery checks and the Markdown review.

import {
  isAudioFinding,
  type AudioFinding,
  type AudioTrack,
  type Finding,
  type LoudnessStatus,
} from "../types";
import { MISSING_VALUE } from "./format";

export type ReviewDecision = "needsFix" | "intended";

/** The value of the `data-decision` attribute that selects a row's accent. */
export type DecisionAttribute = ReviewDecision | "unreviewed";

export interface DecisionStyle {
  attribute: DecisionAttribute;
  label: string;
  accent: string;
}

/** In the order the choices are offered: needs fix, unreviewed, intended. */
export const DECISION_STYLES: readonly DecisionStyle[] = [
  { attribute: "needsFix", label: "Needs fix", accent: "#f49690" },
  { attribute: "unreviewed", label: "Unreviewed", accent: "#e4ca79" },
  { attribute: "intended", label: "Intended", accent: "#89cda6" },
];

export function decisionAttribute(
  decision: ReviewDecision | null | undefined,
): DecisionAttribute {
  return decision ?? "unreviewed";
}

export function decisionStyle(
  decision: ReviewDecision | null | undefined,
): DecisionStyle {
  const attribute = decisionAttribute(decision);
  const style = DECISION_STYLES.find((s) => s.attribute === attribute);
  if (style === undefined) {
    throw new Error(`decision ${attribute} has a style`);
  }
  return style;
}

export function decisionLabel(
  decision: ReviewDecision | null | undefined,
): string {
  return decisionStyle(decision).label;
}

/** The stored choice for a key; prototype names are never choices. */
export function reviewDecisionOf(
  review: Readonly<Record<string, ReviewDecision>>,
  key: string,
): ReviewDecision | undefined {
  return Object.prototype.hasOwnProperty.call(review, key)
    ? review[key]
    : undefined;
}

/**
 * Microseconds as a plain decimal integer, halves rounded upwards
 * (Math.round's rule, -2.5 gives -2) and zero never written as -0.
 * A time the engine could not write counts as 0.
 */
function microsecondsPart(seconds: number | null): string {
  const micros = Math.round((seconds ?? 0) * 1_000_000);
  if (!Number.isFinite(micros)) {
    return "0";
  }
  // BigInt keeps very large values out of exponent notation and has no -0.
  return BigInt(micros).toString();
}

/**
 * Identifies a finding across scans and sessions: its kind, what it covers
 * (track and channels, or first frame and frame count) and its times in
 * microseconds, joined by "/". The place in the report does not count.
 */
export function findingKey(finding: Finding): string {
  const parts: string[] = [finding.kind];
  if (isAudioFinding(finding)) {
    parts.push(String(finding.trackNumber), finding.channels.join(","));
  } else {
    parts.push(String(finding.firstFrame), String(finding.frameCount));
  }
  parts.push(
    microsecondsPart(finding.startSeconds),
    microsecondsPart(finding.endSeconds),
  );
  return parts.join("/");
}

export function findingName(finding: Finding): string {
  if (isAudioFinding(finding)) {
    if (finding.kind === "audioDropout") {
      return "Possible audio dropout";
    }
    return finding.channels.length === 1 ? "Silent channel" : "Silent channels";
  }
  if (finding.kind === "possibleGlitch") {
    return "Possible glitch";
  }
  return finding.atBoundary ? "Opening or closing black" : "Black picture";
}

export function audioTrackLabel(trackNumber: number): string {
  return `Audio track ${trackNumber}`;
}

/** For example "Audio track 2, channels 1, 2". */
export function findingLocation(finding: AudioFinding): string {
  const noun = finding.channels.length === 1 ? "channel" : "channels";
  return `${audioTrackLabel(finding.trackNumber)}, ${noun} ${finding.channels.join(", ")}`;
}

export function loudnessText(status: LoudnessStatus, decimals = 1): string {
  switch (status.status) {
    case "measured":
      // A loudness the engine could not write as a number is no measurement.
      return status.lufs === null
        ? "Unavailable"
        : `${status.lufs.toFixed(decimals)} LUFS`;
    case "belowGate":
      return "Below the loudness gate";
    case "tooShort":
      return "Less than 400 ms of audio";
    case "unknownLayout":
      return "Unknown channel layout";
    case "clipped":
      return "Reaches full scale. Install FFmpeg to measure.";
    case "unavailable":
      return "Unavailable";
  }
}

export function truePeakText(
  dbtp: number | null | undefined,
  decimals = 1,
): string {
  return dbtp === null || dbtp === undefined
    ? MISSING_VALUE
    : `${dbtp.toFixed(decimals)} dBTP`;
}

/** For example "5.1 · 6 channels"; a discrete or unnamed layout shows only the count. */
export function audioLayoutText(track: AudioTrack): string {
  const count =
    track.channels === null
      ? "Channel count unavailable"
      : `${track.channels} ${track.channels === 1 ? "channel" : "channels"}`;
  const layout = track.layout;
  if (layout === null || layout.startsWith("discrete")) {
    return count;
  }
  const name = layout === "stereo" ? "Stereo" : layout;
  return `${name} · ${count}`;
}

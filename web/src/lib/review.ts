// The Markdown text of a review: the movie, its audio coverage and
// measurements, the delivery checks as they stand, and every finding with
// the user's review status.

import {
  isAudioFinding,
  type AudioSummary,
  type Finding,
  type SkippedTrack,
} from "../types";
import {
  DELIVERY_STATUS_TEXT,
  loudnessTargetEntry,
  presetEntry,
  type DeliveryResult,
} from "./delivery";
import {
  audioTrackLabel,
  decisionLabel,
  findingKey,
  findingLocation,
  findingName,
  loudnessText,
  reviewDecisionOf,
  truePeakText,
  type ReviewDecision,
} from "./findings";
import { MISSING_VALUE, timeText } from "./format";

/**
 * Makes text safe inside a Markdown paragraph or table cell: line breaks
 * become spaces, and every character Markdown could read as syntax gets a
 * backslash. The hyphen is left alone.
 */
export function escapeMarkdown(text: string): string {
  return text
    .replace(/[\r\n]/g, " ")
    .replace(/[\\`*_{}[\]()#+.!|<>~]/g, (c) => `\\${c}`);
}

export interface ReviewText {
  /** The open movie's `fileName`. */
  fileName: string;
  /** The last report's `durationSeconds`. */
  duration: number | null;
  /** The movie's fingerprint, when it is known. */
  fingerprint: string | null;
  /** The last report's audio summary. */
  audio: AudioSummary;
  /** The delivery result as the page shows it, with the last report's measurements. */
  delivery: DeliveryResult;
  /** The last report's findings, in report order. */
  findings: readonly Finding[];
  /** The review choices shown, by `findingKey`. */
  review: Readonly<Record<string, ReviewDecision>>;
}

/** Two trailing spaces: a Markdown line break. */
const BREAK = "  ";

function skippedReason(track: SkippedTrack): string {
  return track.reason === "requiresFfmpeg"
    ? "Requires FFmpeg."
    : "Could not decode the track.";
}

function audioLines(audio: AudioSummary): string[] {
  const lines: string[] = [];
  if (audio.checkedTracks.length > 0) {
    lines.push(`**Audio checked** Tracks ${audio.checkedTracks.join(", ")}`, "");
  } else if (audio.skippedTracks.length === 0) {
    lines.push("**Audio** No audio tracks in this movie.", "");
  }
  for (const track of audio.skippedTracks) {
    lines.push(
      `**${audioTrackLabel(track.trackNumber)} not checked** ${skippedReason(track)}${BREAK}`,
    );
  }
  if (audio.skippedTracks.length > 0) {
    lines.push("");
  }
  if (audio.measurements.length > 0) {
    lines.push(
      "## Audio measurements",
      "",
      "| Track | Integrated loudness | True peak |",
      "| --- | --- | --- |",
    );
    for (const m of audio.measurements) {
      lines.push(
        `| ${audioTrackLabel(m.trackNumber)} | ${loudnessText(m.integratedLoudness)} | ${truePeakText(m.truePeakDbtp)} |`,
      );
    }
    lines.push("");
  }
  return lines;
}

function deliveryLines(delivery: DeliveryResult): string[] {
  if (delivery.rows.length === 0) {
    return [];
  }
  const lines = ["## Delivery checks", ""];
  if (delivery.preset !== "off") {
    lines.push(`**Delivery preset** ${presetEntry(delivery.preset).label}${BREAK}`);
  }
  if (delivery.loudness !== "off") {
    lines.push(
      `**Loudness target** ${loudnessTargetEntry(delivery.loudness).label}${BREAK}`,
    );
  }
  lines.push("");
  if (delivery.preset === "dcp") {
    lines.push(
      "Source movie check before DCP mastering. The DCP picture track uses JPEG 2000 in MXF.",
      "",
    );
  }
  lines.push("| Check | In this file | Expected | Result |", "| --- | --- | --- | --- |");
  for (const row of delivery.rows) {
    lines.push(
      `| ${escapeMarkdown(row.label)} | ${escapeMarkdown(row.actual)} | ${escapeMarkdown(row.expected)} | ${DELIVERY_STATUS_TEXT[row.status]} |`,
    );
  }
  lines.push("");
  return lines;
}

function findingLine(
  finding: Finding,
  review: Readonly<Record<string, ReviewDecision>>,
): string {
  const status = decisionLabel(reviewDecisionOf(review, findingKey(finding)));
  const audio = isAudioFinding(finding);
  const cells = [
    status,
    findingName(finding),
    timeText(finding.startSeconds),
    timeText(finding.endSeconds),
    audio ? MISSING_VALUE : String(finding.firstFrame),
    audio ? MISSING_VALUE : String(finding.frameCount),
    audio ? findingLocation(finding) : MISSING_VALUE,
  ];
  return `| ${cells.join(" | ")} |`;
}

/** The whole review file, ending with one line feed. */
export function reviewMarkdown(input: ReviewText): string {
  const lines = [
    "# Morbakuvet QC review",
    "",
    `**Movie** ${escapeMarkdown(input.fileName)}${BREAK}`,
    `**Duration** ${timeText(input.duration)}${input.fingerprint === null ? "" : BREAK}`,
  ];
  if (input.fingerprint !== null) {
    lines.push(
      `**Export ID** \`${input.fingerprint.slice(0, 12)}\` (SHA-256 prefix)`,
    );
  }
  lines.push("");
  lines.push(...audioLines(input.audio));
  lines.push(...deliveryLines(input.delivery));
  lines.push(
    "## Scan findings",
    "",
    "Times are elapsed from the start of the exported movie. End times mark the first instant after the finding.",
    "",
  );
  if (input.findings.length === 0) {
    lines.push("No picture or audio findings in the completed scans.");
  } else {
    lines.push(
      "| Status | Finding | Start (elapsed) | End (elapsed) | First frame | Frames | Audio channel(s) |",
      "| --- | --- | --- | --- | ---: | ---: | --- |",
    );
    for (const finding of input.findings) {
      lines.push(findingLine(finding, input.review));
    }
  }
  return `${lines.join("\n")}\n`;
}

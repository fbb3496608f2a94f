// The open movie against the delivery requirements (deliveryRequirements.ts). Everything is
// computed from the inspection and, for loudness, from the last scan's measurements; nothing
// here fails, a missing or unreadable value only makes a row unverifiable.

import type { AudioTrack, LoudnessMeasurement, VideoTrack } from "../types";
import {
  audioLayoutEntry,
  codecEntry,
  EBU_R128,
  FESTIVAL_RATE_TOLERANCE,
  FESTIVAL_RATES,
  frameSizeEntry,
  readDimension,
  readNumber,
  shortestDecimal,
  type AudioLayoutKey,
  type DeliveryResult,
  type DeliveryRow,
  type DeliverySettings,
  type DeliveryStatus,
} from "./deliveryRequirements";
import { audioLayoutText, loudnessText, truePeakText } from "./findings";
import { PICTURE_CODE_TABLE, pictureValueKey, pictureValueName, pictureValueText } from "./format";

/** The three-way verdict: "unknown" without the facts to compare, else whether they match. */
function verdict<T>(facts: T | null, matches: (facts: T) => boolean): DeliveryStatus {
  if (facts === null) return "unknown";
  return matches(facts) ? "matches" : "differs";
}

/** Both values, or null when either is missing. */
function both<A, B>(a: A | null, b: B | null): [A, B] | null {
  return a === null || b === null ? null : [a, b];
}

const UNAVAILABLE = "Unavailable";

function codecText(video: VideoTrack | null): string {
  return video?.profile ?? video?.fourcc ?? UNAVAILABLE;
}

function frameSizeText(video: VideoTrack | null): string | null {
  if (!video || !video.width || !video.height) {
    return null;
  }
  return `${video.width} × ${video.height}`;
}


function frameRateRow(video: VideoTrack | null): DeliveryRow {
  const fps = video?.averageFps ?? null;
  const usable = fps !== null && Number.isFinite(fps) && fps !== 0;
  return {
    label: "Frame rate",
    actual: usable ? `${fps.toFixed(3)} fps` : UNAVAILABLE,
    expected: "23.976, 24 or 25 fps",
    status: verdict(usable ? fps : null, (rate) =>
      FESTIVAL_RATES.some((r) => Math.abs(rate - r) <= FESTIVAL_RATE_TOLERANCE),
    ),
  };
}

interface LayoutShape {
  layout: AudioLayoutKey;
  names: readonly string[];
}

/** What a channel count can be, and the layout names that say it is. */
function layoutForCount(channels: number): LayoutShape | null {
  switch (channels) {
    case 2:
      return { layout: "stereo", names: ["stereo", "loro", "ltrt"] };
    case 6:
      return { layout: "surround", names: ["5.1"] };
    case 8:
      return { layout: "surround71", names: ["7.1"] };
    default:
      return null;
  }
}

/** Whether a track can be delivered as the required layout. */
export function layoutStatus(
  track: AudioTrack,
  required: AudioLayoutKey,
): DeliveryStatus {
  if (track.channels === null) {
    return "unknown";
  }
  const accepted: readonly AudioLayoutKey[] =
    required === "stereoOrSurround" ? ["stereo", "surround"] : [required];
  const shape = layoutForCount(track.channels);
  if (shape === null || !accepted.includes(shape.layout)) {
    return "differs";
  }
  // A discrete or unnamed layout has the right count but no known speakers.
  if (track.layout === null || track.layout.startsWith("discrete")) {
    return "unknown";
  }
  return shape.names.includes(track.layout) ? "matches" : "differs";
}

/**
 * The layout row's status. Without the track it speaks of, it cannot be verified while the
 * movie has tracks to choose from, and differs when it has none.
 */
function layoutRowStatus(track: AudioTrack | null, required: AudioLayoutKey, trackCount: number): DeliveryStatus {
  if (track !== null) return layoutStatus(track, required);
  return trackCount > 0 ? "unknown" : "differs";
}

/** The track the delivery rows speak of: the only one, or the chosen one. */
function deliveryTrackOf(
  settings: DeliverySettings,
  audio: readonly AudioTrack[],
): AudioTrack | null {
  if (audio.length === 1) {
    return audio[0] ?? null;
  }
  if (settings.audioTrack === null) {
    return null;
  }
  return audio.find((t) => t.trackNumber === settings.audioTrack) ?? null;
}

function loudnessRows(
  settings: DeliverySettings,
  track: AudioTrack | null,
  missingTrackText: string,
  measurements: readonly LoudnessMeasurement[] | null,
): DeliveryRow[] {
  const custom = settings.loudness === "custom";
  const target = custom ? readNumber(settings.targetLufs) : EBU_R128.target;
  const tolerance = custom
    ? readNumber(settings.toleranceLu)
    : EBU_R128.tolerance;
  const limit = custom ? readNumber(settings.peakLimitDbtp) : EBU_R128.peakLimit;
  const usable = target !== null && tolerance !== null && tolerance >= 0;
  const range = usable ? { low: target - tolerance, high: target + tolerance } : null;

  const measurement =
    track === null || measurements === null
      ? undefined
      : measurements.find((m) => m.trackNumber === track.trackNumber);
  const loudness = measurement?.integratedLoudness;
  const lufs =
    loudness?.status === "measured" && loudness.lufs !== null
      ? loudness.lufs
      : null;
  const peak = measurement?.truePeakDbtp ?? null;

  const suffix = track === null ? "" : ` · Track ${track.trackNumber}`;
  const fallback =
    track === null
      ? missingTrackText
      : measurements === null
        ? "Scan movie to measure"
        : "Measurement unavailable";

  const loudnessRow: DeliveryRow = {
    label: `Integrated loudness${suffix}`,
    actual: loudness === undefined ? fallback : loudnessText(loudness, 2),
    expected: usable
      ? `${shortestDecimal(target)} LUFS ± ${shortestDecimal(tolerance)} LU`
      : "Enter a target and a nonnegative tolerance",
    status: verdict(both(lufs, range), ([value, { low, high }]) => low <= value && value <= high),
  };
  const peakRow: DeliveryRow = {
    label: `True peak${suffix}`,
    actual: peak === null ? fallback : truePeakText(peak, 2),
    expected:
      limit === null
        ? "Enter a true peak limit"
        : `≤ ${shortestDecimal(limit)} dBTP`,
    status: verdict(both(peak, limit), ([value, most]) => value <= most),
  };
  return [loudnessRow, peakRow];
}

/**
 * The delivery rows for the open movie. `measurements` is the last report's
 * list, or null before any scan and while a scan runs.
 */
export function deliveryChecks(
  settings: DeliverySettings,
  video: VideoTrack | null,
  audio: readonly AudioTrack[],
  measurements: readonly LoudnessMeasurement[] | null,
): DeliveryResult {
  const rows: DeliveryRow[] = [];
  const underPreset = settings.preset !== "off";
  const dcp = settings.preset === "dcp";
  const track = deliveryTrackOf(settings, audio);
  const missingTrackText =
    audio.length > 0 ? "Select the delivery track" : "No audio tracks";

  if (dcp) {
    rows.push({
      label: "DCP picture format",
      actual: codecText(video),
      expected: "JPEG 2000 in MXF",
      status: "reference",
    });
  }

  if (underPreset && settings.codec !== "any") {
    const codec = codecEntry(settings.codec);
    const fourcc = video?.fourcc ?? null;
    rows.push({
      label: "Picture codec",
      actual: codecText(video),
      expected: codec.label,
      status: verdict(fourcc, (code) => codec.codes.includes(code)),
    });
  }

  if (underPreset && settings.size !== "any") {
    const actual = frameSizeText(video);
    let expected: string | null;
    if (settings.size === "custom") {
      const width = readDimension(settings.width);
      const height = readDimension(settings.height);
      expected = width !== null && height !== null ? `${width} × ${height}` : null;
    } else {
      const size = frameSizeEntry(settings.size);
      expected = `${size.width} × ${size.height}`;
    }
    rows.push({
      label: dcp ? "Source frame size" : "Frame size",
      actual: actual ?? UNAVAILABLE,
      expected: expected ?? "Enter width and height",
      status: verdict(both(actual, expected), ([is, wanted]) => is === wanted),
    });
  }

  if (settings.preset === "festival") {
    rows.push(frameRateRow(video));
  }

  if (underPreset) {
    for (const { fact, label } of PICTURE_CODE_TABLE) {
      const required = settings.picture[fact];
      const requiredName =
        required === undefined || required === ""
          ? undefined
          : pictureValueName(fact, required);
      if (required === undefined || requiredName === undefined) {
        continue;
      }
      const value = video === null ? null : pictureValueKey(video.picture[fact]);
      rows.push({
        label,
        actual:
          video === null
            ? UNAVAILABLE
            : (pictureValueText(fact, video.picture) ?? UNAVAILABLE),
        expected: requiredName,
        status: verdict(value, (key) => key === required),
      });
    }
  }

  if (underPreset && settings.audioLayout !== "any") {
    rows.push({
      label:
        track === null ? "Audio layout" : `Audio layout · Track ${track.trackNumber}`,
      actual: track === null ? missingTrackText : audioLayoutText(track),
      expected: audioLayoutEntry(settings.audioLayout).label,
      status: layoutRowStatus(track, settings.audioLayout, audio.length),
    });
  }

  if (settings.loudness !== "off") {
    rows.push(...loudnessRows(settings, track, missingTrackText, measurements));
  }

  return { preset: settings.preset, loudness: settings.loudness, rows };
}

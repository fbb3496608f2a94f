// Delivery requirements: the presets and what each asks of a movie, the settings the user
// makes of them, and how their typed values read. The checks against them are in
// deliveryChecks.ts.

import type { AudioTrack } from "../types";
import { audioLayoutText } from "./findings";
import type { PictureFact } from "./format";

export type DeliveryPreset = "off" | "custom" | "festival" | "dcp";
export type CodecKey =
  | "any"
  | "festival"
  | "prores422hq"
  | "prores4444"
  | "h264"
  | "hevc";
export type FrameSizeKey =
  | "hd"
  | "uhd"
  | "flat2k"
  | "scope2k"
  | "flat4k"
  | "scope4k";
export type SizeChoice = "any" | FrameSizeKey | "custom";
export type AudioLayoutKey =
  | "any"
  | "stereo"
  | "surround"
  | "surround71"
  | "stereoOrSurround";
export type LoudnessTarget = "off" | "ebu" | "custom";
export type DeliveryStatus = "matches" | "differs" | "unknown" | "reference";

export interface DeliverySettings {
  preset: DeliveryPreset;
  codec: CodecKey;
  size: SizeChoice;
  /** The custom frame size as typed. */
  width: string;
  height: string;
  /** Required value of a fact, written as text; missing or "" means any value. */
  picture: Partial<Record<PictureFact, string>>;
  audioLayout: AudioLayoutKey;
  /** `trackNumber` of the delivery audio track. */
  audioTrack: number | null;
  loudness: LoudnessTarget;
  /** The custom loudness target, tolerance and true peak limit as typed. */
  targetLufs: string;
  toleranceLu: string;
  peakLimitDbtp: string;
}

export interface DeliveryRow {
  label: string;
  /** The value in this file. */
  actual: string;
  expected: string;
  status: DeliveryStatus;
}

export interface DeliveryResult {
  preset: DeliveryPreset;
  loudness: LoudnessTarget;
  rows: DeliveryRow[];
}

export interface PresetEntry {
  key: DeliveryPreset;
  label: string;
  codec: CodecKey;
  size: SizeChoice;
  audioLayout: AudioLayoutKey;
}

/** In the order offered. */
export const DELIVERY_PRESETS: readonly PresetEntry[] = [
  { key: "off", label: "No preset", codec: "any", size: "any", audioLayout: "any" },
  { key: "custom", label: "Custom requirements", codec: "any", size: "any", audioLayout: "any" },
  { key: "festival", label: "Festival ProRes", codec: "festival", size: "any", audioLayout: "stereoOrSurround" },
  { key: "dcp", label: "Source for DCP mastering", codec: "any", size: "flat2k", audioLayout: "surround" },
];

export interface CodecEntry {
  key: CodecKey;
  label: string;
  /** Accepted four-character codes; none for "any", which checks nothing. */
  codes: readonly string[];
}

export const CODECS: readonly CodecEntry[] = [
  { key: "any", label: "Any codec", codes: [] },
  { key: "festival", label: "ProRes 422 HQ or 4444", codes: ["apch", "ap4h"] },
  { key: "prores422hq", label: "ProRes 422 HQ", codes: ["apch"] },
  { key: "prores4444", label: "ProRes 4444", codes: ["ap4h"] },
  { key: "h264", label: "H.264", codes: ["avc1", "avc3"] },
  { key: "hevc", label: "HEVC", codes: ["hvc1", "hev1"] },
];

export interface FrameSizeEntry {
  key: FrameSizeKey;
  label: string;
  width: number;
  height: number;
}

export const FRAME_SIZES: readonly FrameSizeEntry[] = [
  { key: "hd", label: "Full HD", width: 1920, height: 1080 },
  { key: "uhd", label: "UHD", width: 3840, height: 2160 },
  { key: "flat2k", label: "2K Flat", width: 1998, height: 1080 },
  { key: "scope2k", label: "2K Scope", width: 2048, height: 858 },
  { key: "flat4k", label: "4K Flat", width: 3996, height: 2160 },
  { key: "scope4k", label: "4K Scope", width: 4096, height: 1716 },
];

export const ANY_FRAME_SIZE_LABEL = "Any frame size";
export const CUSTOM_FRAME_SIZE_LABEL = "Custom frame size";

export interface AudioLayoutEntry {
  key: AudioLayoutKey;
  label: string;
}

export const AUDIO_LAYOUTS: readonly AudioLayoutEntry[] = [
  { key: "any", label: "Any audio layout" },
  { key: "stereo", label: "Stereo (2 channels)" },
  { key: "surround", label: "5.1 (6 channels)" },
  { key: "surround71", label: "7.1 (8 channels)" },
  { key: "stereoOrSurround", label: "Stereo or 5.1" },
];

export interface LoudnessTargetEntry {
  key: LoudnessTarget;
  label: string;
}

export const LOUDNESS_TARGETS: readonly LoudnessTargetEntry[] = [
  { key: "off", label: "No loudness target" },
  { key: "ebu", label: "EBU R 128" },
  { key: "custom", label: "Custom loudness target" },
];

export const EBU_R128 = { target: -23, tolerance: 0.2, peakLimit: -1 } as const;

export const DELIVERY_STATUS_TEXT: Readonly<Record<DeliveryStatus, string>> = {
  matches: "Matches",
  differs: "Differs",
  unknown: "Couldn’t verify",
  reference: "Mastering target",
};

function entry<K extends string, E extends { key: K }>(
  table: readonly E[],
  key: K,
): E {
  const found = table.find((e) => e.key === key);
  if (found === undefined) {
    throw new Error(`${key} is in its delivery table`);
  }
  return found;
}

export const presetEntry = (key: DeliveryPreset): PresetEntry =>
  entry(DELIVERY_PRESETS, key);
export const codecEntry = (key: CodecKey): CodecEntry => entry(CODECS, key);
export const frameSizeEntry = (key: FrameSizeKey): FrameSizeEntry =>
  entry(FRAME_SIZES, key);
export const audioLayoutEntry = (key: AudioLayoutKey): AudioLayoutEntry =>
  entry(AUDIO_LAYOUTS, key);
export const loudnessTargetEntry = (key: LoudnessTarget): LoudnessTargetEntry =>
  entry(LOUDNESS_TARGETS, key);

export function defaultDeliverySettings(preset: DeliveryPreset): DeliverySettings {
  const p = presetEntry(preset);
  return {
    preset,
    codec: p.codec,
    size: p.size,
    width: "",
    height: "",
    picture: {},
    audioLayout: p.audioLayout,
    audioTrack: null,
    loudness: "off",
    targetLufs: "-23",
    toleranceLu: "0.2",
    peakLimitDbtp: "-1",
  };
}

/**
 * A new preset replaces the picture requirements with its own; the loudness
 * target and the chosen delivery track are the user's and stay.
 */
export function withPreset(
  settings: DeliverySettings,
  preset: DeliveryPreset,
): DeliverySettings {
  const d = defaultDeliverySettings(preset);
  return {
    ...settings,
    preset,
    codec: d.codec,
    size: d.size,
    width: d.width,
    height: d.height,
    audioLayout: d.audioLayout,
    picture: d.picture,
  };
}

/** Another movie's tracks are not this one's: an open forgets the delivery track. */
export function withoutDeliveryTrack(settings: DeliverySettings): DeliverySettings {
  return { ...settings, audioTrack: null };
}

/** The muted note under the preset selector, if the preset has one. */
export function presetNote(preset: DeliveryPreset): string | null {
  switch (preset) {
    case "dcp":
      return "Compare this source movie with your mastering target. The finished DCP needs its own package check.";
    case "festival":
      return "Use the festival’s delivery instructions to confirm its requirements.";
    default:
      return null;
  }
}

/** What the closed panel's summary adds: the preset and the loudness target, when set. */
export function deliverySummaryDetail(settings: DeliverySettings): string {
  const parts: string[] = [];
  if (settings.preset !== "off") {
    parts.push(presetEntry(settings.preset).label);
  }
  if (settings.loudness !== "off") {
    parts.push(loudnessTargetEntry(settings.loudness).label);
  }
  return parts.join(" · ");
}

/** For example "2K Flat · 1998 × 1080". */
export function frameSizeOptionText(size: FrameSizeEntry): string {
  return `${size.label} · ${size.width} × ${size.height}`;
}

/** For example "Track 2 · 5.1 · 6 channels". */
export function deliveryTrackOptionText(track: AudioTrack): string {
  return `Track ${track.trackNumber} · ${audioLayoutText(track)}`;
}

/**
 * The user must pick the delivery track only when a check needs one and
 * the movie has more than one to pick from.
 */
export function needsDeliveryTrackChoice(
  settings: DeliverySettings,
  audioTrackCount: number,
): boolean {
  const layoutRequired =
    settings.preset !== "off" && settings.audioLayout !== "any";
  return (layoutRequired || settings.loudness !== "off") && audioTrackCount > 1;
}

/**
 * A number in its shortest decimal form: no trailing zeros, "-" before a
 * negative value, and never exponent notation (1e-7 is 0.0000001).
 */
export function shortestDecimal(value: number): string {
  const text = String(value);
  const match = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/.exec(text);
  if (match === null) {
    return text;
  }
  const [, sign, lead, rest = "", exp] = match;
  const digits = lead + rest;
  const point = 1 + Number(exp);
  if (point <= 0) {
    return `${sign}0.${"0".repeat(-point)}${digits}`;
  }
  if (point >= digits.length) {
    return sign + digits + "0".repeat(point - digits.length);
  }
  return `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
}

/** A typed custom frame dimension: a whole number from 1 to 2^53 − 1. */
export function readDimension(text: string): number | null {
  if (text.trim() === "") {
    return null;
  }
  const value = Number(text);
  return Number.isSafeInteger(value) && value >= 1 ? value : null;
}

/** A typed loudness figure: any finite number, none when blank. */
export function readNumber(text: string): number | null {
  if (text.trim() === "") {
    return null;
  }
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

/** A rate of 24000/1001, 24 or 25 fps, give or take 0.005. */
export const FESTIVAL_RATES = [24000 / 1001, 24, 25];
export const FESTIVAL_RATE_TOLERANCE = 0.005;

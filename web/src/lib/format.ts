// Text forms shared by every panel of the page and by the Markdown review.

import type { PictureFacts } from "../types";

/** What a field shows when the file has no value for it. */
export const MISSING_VALUE = "—";

const MINUS_SIGN = "\u2212";

/**
 * hh:mm:ss.mmm of a time in seconds. Hours grow past two digits; a negative
 * time gets a real minus sign (U+2212), also when it rounds to zero, so a
 * time just before the start still reads as before the start.
 * A value the engine could not write (null, or not finite) shows "—".
 */
export function timeText(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds)) {
    return MISSING_VALUE;
  }
  const totalMs = Math.round(Math.abs(seconds) * 1000);
  const ms = totalMs % 1000;
  const totalSeconds = (totalMs - ms) / 1000;
  const secs = totalSeconds % 60;
  const totalMinutes = (totalSeconds - secs) / 60;
  const minutes = totalMinutes % 60;
  const hours = (totalMinutes - minutes) / 60;
  const text =
    `${pad(hours, 2)}:${pad(minutes, 2)}:${pad(secs, 2)}.` + pad(ms, 3);
  return seconds < 0 ? MINUS_SIGN + text : text;
}

function pad(value: number, digits: number): string {
  return String(value).padStart(digits, "0");
}

/** A whole number grouped as the web view's locale groups it. */
export function groupedNumber(value: number, locale?: string): string {
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(
    value,
  );
}

const MIB = 1024 * 1024;
const GIB = 1024 * MIB;

/** File size in GiB or MiB with two decimals, else grouped bytes (no KiB step). */
export function sizeText(bytes: number, locale?: string): string {
  if (bytes >= GIB) {
    return `${(bytes / GIB).toFixed(2)} GiB`;
  }
  if (bytes >= MIB) {
    return `${(bytes / MIB).toFixed(2)} MiB`;
  }
  return `${groupedNumber(bytes, locale)} B`;
}

export type PictureFact = keyof PictureFacts;

export interface PictureFactEntry {
  fact: PictureFact;
  label: string;
  /** Value (written as text) and its name, in the order offered to the user. */
  values: ReadonlyArray<readonly [key: string, name: string]>;
}

/** Labels and value names of the picture facts (H.273 code points), in display order. */
export const PICTURE_CODE_TABLE: readonly PictureFactEntry[] = [
  {
    fact: "bitDepth",
    label: "Luma bit depth",
    values: [
      ["8", "8-bit"],
      ["10", "10-bit"],
      ["12", "12-bit"],
      ["16", "16-bit"],
    ],
  },
  {
    fact: "scanType",
    label: "Scan type",
    values: [
      ["progressive", "Progressive"],
      ["interlaced", "Interlaced"],
    ],
  },
  {
    fact: "colorPrimaries",
    label: "Color primaries",
    values: [
      ["1", "Rec. 709"],
      ["5", "BT.601 (625-line)"],
      ["6", "SMPTE 170M"],
      ["9", "Rec. 2020"],
      ["11", "DCI-P3"],
      ["12", "P3-D65"],
    ],
  },
  {
    fact: "colorTransfer",
    label: "Transfer characteristic",
    values: [
      ["1", "Rec. 709"],
      ["6", "SMPTE 170M"],
      ["8", "Linear"],
      ["13", "sRGB"],
      ["14", "Rec. 2020 (10-bit)"],
      ["15", "Rec. 2020 (12-bit)"],
      ["16", "PQ (ST 2084)"],
      ["18", "HLG"],
    ],
  },
  {
    fact: "colorMatrix",
    label: "Color matrix",
    values: [
      ["0", "Identity (RGB)"],
      ["1", "Rec. 709"],
      ["5", "BT.601 (625-line)"],
      ["6", "SMPTE 170M"],
      ["9", "Rec. 2020 (non-constant luminance)"],
      ["10", "Rec. 2020 (constant luminance)"],
    ],
  },
  {
    fact: "fullRange",
    label: "Signal range",
    values: [
      ["false", "Limited"],
      ["true", "Full"],
    ],
  },
];

export function pictureFactEntry(fact: PictureFact): PictureFactEntry {
  const entry = PICTURE_CODE_TABLE.find((e) => e.fact === fact);
  if (entry === undefined) {
    throw new Error(`picture fact ${fact} is in the code table`);
  }
  return entry;
}

/** The name of a value written as text, or undefined when the table has none. */
export function pictureValueName(
  fact: PictureFact,
  key: string,
): string | undefined {
  return pictureFactEntry(fact).values.find(([k]) => k === key)?.[1];
}

/** A fact's value written as text: numbers in decimal, booleans as true/false. */
export function pictureValueKey(
  value: PictureFacts[PictureFact],
): string | null {
  return value === null ? null : String(value);
}

/**
 * How a fact of this file reads: its name from the table, else "N-bit" for
 * a bit depth and "Code N" for any other code; null when the fact is absent.
 */
export function pictureValueText(
  fact: PictureFact,
  picture: PictureFacts,
): string | null {
  const key = pictureValueKey(picture[fact]);
  if (key === null) {
    return null;
  }
  const name = pictureValueName(fact, key);
  if (name !== undefined) {
    return name;
  }
  return fact === "bitDepth" ? `${key}-bit` : `Code ${key}`;
}

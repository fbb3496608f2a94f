import { describe, expect, it } from "vitest";
import { picture } from "../test/fixtures";
import type { PictureFacts } from "../types";
import { pictureValueText, sizeText, timeText, type PictureFact } from "./format";

describe("timeText", () => {
  it.each([
    [0, "00:00:00.000"],
    [3725.5, "01:02:05.500"],
    [59.9996, "00:01:00.000"],
    [360000.25, "100:00:00.250"],
    [-0.25, "−00:00:00.250"],
    [-3725.5, "−01:02:05.500"],
    // Rounds to zero, still before the start.
    [-0.0004, "−00:00:00.000"],
    [null, "—"],
    [Number.NaN, "—"],
  ])("%s s reads %s", (seconds, text) => {
    expect(timeText(seconds)).toBe(text);
  });

  it("uses the minus sign U+2212, not a hyphen", () => {
    expect(timeText(-1).codePointAt(0)).toBe(0x2212);
  });
});

describe("sizeText", () => {
  it.each([
    [0, "0 B"],
    [1_048_575, "1,048,575 B"],
    [1_048_576, "1.00 MiB"],
    [1024 ** 3 - 1, "1024.00 MiB"],
    [1024 ** 3, "1.00 GiB"],
    [1.5 * 1024 ** 3, "1.50 GiB"],
    [5000 * 1024 ** 3, "5000.00 GiB"],
  ])("%i bytes read %s", (bytes, text) => {
    expect(sizeText(bytes, "en-US")).toBe(text);
  });
});

describe("pictureValueText", () => {
  const cases: Array<[PictureFact, Partial<PictureFacts>, string | null]> = [
    ["bitDepth", { bitDepth: 10 }, "10-bit"],
    ["bitDepth", { bitDepth: 14 }, "14-bit"],
    ["scanType", { scanType: "interlaced" }, "Interlaced"],
    ["colorPrimaries", { colorPrimaries: 12 }, "P3-D65"],
    ["colorPrimaries", { colorPrimaries: 22 }, "Code 22"],
    ["colorTransfer", { colorTransfer: 16 }, "PQ (ST 2084)"],
    ["colorTransfer", { colorTransfer: 2 }, "Code 2"],
    ["colorMatrix", { colorMatrix: 0 }, "Identity (RGB)"],
    ["fullRange", { fullRange: false }, "Limited"],
    ["fullRange", { fullRange: true }, "Full"],
    ["colorMatrix", { colorMatrix: null }, null],
  ];
  it.each(cases)("%s of %o reads %s", (fact, facts, text) => {
    expect(pictureValueText(fact, picture(facts))).toBe(text);
  });
});

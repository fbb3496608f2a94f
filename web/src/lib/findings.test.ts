import { describe, expect, it } from "vitest";
import { audioFinding, audioTrack, videoFinding } from "../test/fixtures";
import type { Finding, LoudnessStatus } from "../types";
import {
  audioLayoutText,
  decisionStyle,
  findingKey,
  findingLocation,
  findingName,
  loudnessText,
  truePeakText,
} from "./findings";

describe("findingKey", () => {
  it.each<[string, Finding, string]>([
    ["black picture, frames 1–24", videoFinding(), "blackPicture/1/24/0/1000000"],
    ["silent channels 1 and 2 on track 2", audioFinding(), "silentChannel/2/1,2/0/5000000"],
    [
      "halves rounded upwards",
      videoFinding({ kind: "possibleGlitch", startSeconds: 0.0000025, endSeconds: -0.0000025 }),
      "possibleGlitch/1/24/3/-2",
    ],
    [
      "a negative half rounds to zero without a minus sign",
      audioFinding({ kind: "audioDropout", channels: [3], startSeconds: -0.0000005, endSeconds: 0.0000005 }),
      "audioDropout/2/3/0/1",
    ],
    [
      "huge times stay plain integers, never exponent notation",
      videoFinding({ firstFrame: 2_000_000, frameCount: 1, startSeconds: 1e15, endSeconds: 2e15 }),
      "blackPicture/2000000/1/1000000000000000000000/2000000000000000000000",
    ],
    [
      "a time the engine could not write counts as zero",
      videoFinding({ startSeconds: null }),
      "blackPicture/1/24/0/1000000",
    ],
  ])("%s", (_, finding, key) => {
    expect(findingKey(finding)).toBe(key);
  });
});

describe("finding texts", () => {
  it.each<[Finding, string]>([
    [audioFinding({ kind: "audioDropout", channels: [1] }), "Possible audio dropout"],
    [audioFinding({ channels: [2] }), "Silent channel"],
    [audioFinding({ channels: [1, 2] }), "Silent channels"],
    [videoFinding({ kind: "possibleGlitch", atBoundary: true }), "Possible glitch"],
    [videoFinding({ atBoundary: true }), "Opening or closing black"],
    [videoFinding({ atBoundary: false }), "Black picture"],
  ])("%o is named %s", (finding, name) => {
    expect(findingName(finding)).toBe(name);
  });

  it("locates audio findings by track and channels", () => {
    expect(findingLocation(audioFinding({ channels: [2] }))).toBe("Audio track 2, channel 2");
    expect(findingLocation(audioFinding({ trackNumber: 3, channels: [1, 2] }))).toBe(
      "Audio track 3, channels 1, 2",
    );
  });
});

describe("loudness and true peak texts", () => {
  it.each<[LoudnessStatus, number | undefined, string]>([
    [{ status: "measured", lufs: -23.04 }, 2, "-23.04 LUFS"],
    [{ status: "measured", lufs: -23.04 }, undefined, "-23.0 LUFS"],
    [{ status: "measured", lufs: 3.25 }, 1, "3.3 LUFS"],
    [{ status: "measured", lufs: null }, 1, "Unavailable"],
    [{ status: "belowGate" }, 1, "Below the loudness gate"],
    [{ status: "tooShort" }, 1, "Less than 400 ms of audio"],
    [{ status: "unknownLayout" }, 1, "Unknown channel layout"],
    [{ status: "clipped" }, 1, "Reaches full scale. Install FFmpeg to measure."],
    [{ status: "unavailable" }, 1, "Unavailable"],
  ])("%o with %s decimals reads %s", (status, decimals, text) => {
    expect(loudnessText(status, decimals)).toBe(text);
  });

  it.each<[number | null, number | undefined, string]>([
    [null, undefined, "—"],
    [-1.26, undefined, "-1.3 dBTP"],
    [-1.26, 2, "-1.26 dBTP"],
    [0, undefined, "0.0 dBTP"],
  ])("true peak %s with %s decimals reads %s", (peak, decimals, text) => {
    expect(truePeakText(peak, decimals)).toBe(text);
  });
});

describe("audioLayoutText", () => {
  it.each<[string | null, number | null, string]>([
    ["stereo", 2, "Stereo · 2 channels"],
    ["5.1", 6, "5.1 · 6 channels"],
    ["mono", 1, "mono · 1 channel"],
    ["discrete", 6, "6 channels"],
    ["discrete (4 channels)", 4, "4 channels"],
    [null, 1, "1 channel"],
    ["stereo", null, "Stereo · Channel count unavailable"],
    [null, null, "Channel count unavailable"],
  ])("layout %s with %s channels reads %s", (layout, channels, text) => {
    expect(audioLayoutText(audioTrack(1, layout, channels))).toBe(text);
  });
});

describe("review decisions", () => {
  it.each([
    ["needsFix", "needsFix", "Needs fix", "#f49690"],
    [undefined, "unreviewed", "Unreviewed", "#e4ca79"],
    ["intended", "intended", "Intended", "#89cda6"],
  ] as const)("%s is %s", (decision, attribute, label, accent) => {
    expect(decisionStyle(decision)).toEqual({ attribute, label, accent });
  });
});

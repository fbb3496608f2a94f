import { describe, expect, it } from "vitest";
import { audioFinding, audioSummary, audioTrack, videoFinding } from "../test/fixtures";
import type { ScanProgress, ScanReport } from "../types";
import { findingKey } from "./findings";
import { progressFill, progressLine, progressPercent, scanStatusText, summaryText } from "./scanProgress";

function progress(overrides: Partial<ScanProgress> = {}): ScanProgress {
  return {
    decoder: "ffmpeg",
    videoToolbox: false,
    frames: 12345,
    scannedSeconds: 727.2,
    durationSeconds: 1800,
    retrying: false,
    optimizing: false,
    audioTrack: null,
    audioTrackIndex: null,
    audioTrackCount: 3,
    ...overrides,
  };
}

const tracks = [audioTrack(2, "stereo", 2), audioTrack(3, "5.1", 6), audioTrack(4, null, 1)];
const audioAt = (track: number, index: number) => progress({ audioTrack: track, audioTrackIndex: index });

describe("progressLine", () => {
  it.each<[string, ScanProgress | null, number | null, boolean, string]>([
    ["before the first message", null, 1800, false, "Preparing scan…"],
    ["stopping comes first", progress({ retrying: true }), 1800, true, "Stopping…"],
    ["retrying", progress({ retrying: true, optimizing: true }), 1800, false, "Retrying with another decoder…"],
    ["optimizing", progress({ optimizing: true }), 1800, false, "Optimizing scan settings…"],
    ["picture", progress(), 1800, false, "40% · 00:12:07.200 · 12,345 frames"],
    ["picture without any duration", progress({ durationSeconds: null }), null, false, "00:12:07.200 · 12,345 frames"],
    ["picture falls back to the movie's duration", progress({ durationSeconds: null }), 3600, false, "20% · 00:12:07.200 · 12,345 frames"],
    ["audio, several tracks", audioAt(3, 2), 1800, false, "Track 2 of 3 · 5.1 · 6 channels · 40% of timeline · 00:12:07.200"],
    ["audio, one track", progress({ audioTrack: 2, audioTrackIndex: 1, audioTrackCount: 1 }), 1800, false, "Stereo · 2 channels · 40% of timeline · 00:12:07.200"],
    ["audio track the inspection doesn't list", audioAt(9, 3), 1800, false, "Track 3 of 3 · 40% of timeline · 00:12:07.200"],
  ])("%s", (_, p, duration, stopping, line) => {
    expect(progressLine(p, duration, tracks, stopping)).toBe(line);
  });
});

describe("progress percent and fill", () => {
  it("is unknown while optimizing or without a duration, but the fill still follows the picture", () => {
    expect(progressPercent(progress({ optimizing: true }), null)).toEqual({ value: expect.closeTo(40.4), known: false });
    expect(progressPercent(progress({ durationSeconds: null }), null)).toEqual({ value: 0, known: false });
    expect(progressFill(progress({ optimizing: true }), null)).toBeCloseTo(40.4);
    expect(progressFill(audioAt(2, 1), null)).toBe(100);
    expect(progressFill(null, 100)).toBe(0);
  });
});

describe("scanStatusText", () => {
  const base: Parameters<typeof scanStatusText>[0] = {
    stopping: false,
    isScanning: true,
    progress: null,
    hasAudio: true,
    hasResult: false,
    interrupted: false,
  };
  it.each<[string, Partial<typeof base>, string]>([
    ["picture phase", {}, "Checking picture. Phase 1 of 2."],
    ["audio phase", { progress: audioAt(2, 1) }, "Checking audio. Phase 2 of 2."],
    ["no audio tracks", { hasAudio: false }, "Checking picture. Phase 1 of 1."],
    ["stopping", { stopping: true, interrupted: true }, "Stopping"],
    ["complete", { isScanning: false, hasResult: true }, "Scan complete. Findings are ready."],
    ["cancelled with a previous report", { isScanning: false, hasResult: true, interrupted: true }, ""],
    ["idle", { isScanning: false }, ""],
  ])("%s", (_, overrides, text) => {
    expect(scanStatusText({ ...base, ...overrides })).toBe(text);
  });
});

describe("summaryText", () => {
  const findings = [
    videoFinding({ atBoundary: true }),
    videoFinding({ kind: "possibleGlitch", startSeconds: 5, endSeconds: 5.04, firstFrame: 120, frameCount: 1 }),
    videoFinding({ startSeconds: 10, endSeconds: 11, firstFrame: 240 }),
    audioFinding({ kind: "audioDropout", startSeconds: 20, endSeconds: 20.1, channels: [1] }),
    videoFinding({ atBoundary: true, startSeconds: 50, endSeconds: 51, firstFrame: 1200 }),
  ];
  const report: ScanReport = {
    decoder: "nativeAv",
    videoToolbox: false,
    frames: 12345,
    durationSeconds: 51,
    elapsedMs: 8449,
    findings,
    audio: audioSummary(),
  };
  const keys = findings.map(findingKey);

  it("counts the findings to review apart from opening or closing black", () => {
    expect(summaryText(report, {}, keys)).toBe("3 to review · 2 opening or closing black · 12,345 frames · 8.4 s");
  });

  it("leaves marked findings out and counts those that need fixing", () => {
    const review = { [keys[1]!]: "needsFix" as const, [keys[3]!]: "intended" as const };
    expect(summaryText(report, review, keys)).toBe(
      "1 to review · 1 need fixing · 2 opening or closing black · 12,345 frames · 8.4 s",
    );
  });
});
